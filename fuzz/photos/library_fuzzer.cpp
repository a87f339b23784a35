// A peer's photo library document built from the input (library maps on
// several replicas, tombstones, the older layouts, the open image and its edit
// state, cells of any value, hostile JSON among them), loaded as the agent
// loads it, read, catalogued, and then a script of photos actions decoded and
// applied, and catalogue actions invoked through the door. What must hold is
// in fuzz/support/doc_checks.hpp; the byte code in fuzz/support/doc_script.hpp.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "apps/agent/session/adapters.hpp"
#include "apps/photos/action.hpp"
#include "apps/photos/catalogue.hpp"
#include "apps/photos/edits.hpp"
#include "apps/photos/library_doc.hpp"
#include "fuzz/support/doc_checks.hpp"

namespace {

struct PhotosState {
  std::optional<photos::PhotoLibrary> library;
  photos::PhotoLibrary shown;
  photos::Edits edits;
  std::optional<photos::OpenImage> image;
  bool operator==(const PhotosState&) const = default;
};

struct PhotosApp {
  std::string_view kind = photos::kActionPayloadKind;
  const vesk_agent::AppAdapter* row = vesk_agent::adapter_by_short_name("photos");
  // Opening an image writes it again (the editor's state is reset each time).
  bool quiet_repeat = false;

  PhotosState state(const crdt::Document& doc) const {
    PhotosState s{photos::load_library(doc), {}, photos::read_edits(doc), photos::read_open_image(doc)};
    s.shown = s.library ? *s.library : photos::load_library_or_default(doc);
    return s;
  }
  std::vector<vesk_actions::Resource> resources(const crdt::Document& doc) const {
    vesk_agent::AgentView view;
    view.agent_name = "Vadade";
    return row->resources(view, doc);
  }
  bool repeatable(std::string_view) const { return true; }
  bool repeatable_invocation(std::string_view) const { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No local model is configured, whatever the machine has.
  setenv("VESK_PROVIDER_CONFIG", "/nonexistent/vesk-fuzz-provider.json", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vesk_actions::ActionRegistry registry = vesk_agent::build_action_registry();
  static PhotosApp app;
  FUZZ_MUST(app.row != nullptr);
  fuzz_doc::Input in(data, size);
  fuzz_doc::Runner<PhotosApp> runner(app, registry);
  runner.run(in);
  return 0;
}
