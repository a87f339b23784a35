#pragma once
// What the document fuzz targets check as they carry out the script's
// actions on a loaded peer document, through the same entry points the agent
// uses: the action registry's decoders and the door over the application's
// catalogue. `App` gives:
//   kind                  the payload kind of the application's actions
//   State state(doc)      what a participant sees of the document, comparable
//   resources(doc)        the catalogue, as the agent's row builds it
//   bool repeatable(json) whether applying that action twice must leave the
//                         document as once (an action that moves something one
//                         place is not)
//   bool quiet_repeat     whether a repeated action must also write nothing
//
// Script records after the build (op % 4):
//   0 action   text: the action's JSON, decoded and applied
//   1 invoke   text resource id, text action id, text arguments JSON, byte:
//              the opening to take when the resource id is empty (its action
//              id too when that is empty), and bit 0 whether to invoke as
//              confirmed
//   2 reload   the document saved and loaded here, checked to read the same
//   3 end
// What must hold: a refused or failed action leaves the transaction empty
// and the document as it was; applying a repeatable action again changes
// nothing more; the catalogue builds after every step; saving and loading
// gives the same document, state and catalogue.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/doc_script.hpp"
#include "runtime/actions/door.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/base/json.hpp"
#include "runtime/crdt/document.hpp"

namespace fuzz_doc {

namespace va = vesk_actions;

inline constexpr size_t kMaxScriptRecords = 16;
inline constexpr std::string_view kAgentActor = "agent";

// With VESK_FUZZ_TRACE set, each step is written to stderr (to read a finding).
inline bool tracing() {
  static const bool on = std::getenv("VESK_FUZZ_TRACE") != nullptr;
  return on;
}

inline std::vector<va::ActionOpening> openings(const std::vector<va::Resource>& resources) {
  return va::door::survey(resources);
}

template <class App>
class Runner {
 public:
  Runner(App& app, const va::ActionRegistry& registry) : app_(app), registry_(registry) {}

  // Decodes the action as the registry does for a peer's or a planner's
  // payload and applies it; when it applies, applies it once more.
  void action(crdt::Document& doc, const std::string& json) {
    auto decoded = registry_.decode(va::EncodedAction::from_text(std::string(app_.kind), json));
    if (!decoded) {
      FUZZ_MUST(decoded.error().kind() == va::ActionError::Kind::Decode);
      return;
    }
    FUZZ_MUST(doc.pending_ops() == 0);
    if (tracing()) std::fprintf(stderr, "action %s\n", json.c_str());
    auto before = app_.state(doc);
    auto status = (*decoded)->apply(doc);
    if (!status) {
      refused(doc, before, status.error());
      return;
    }
    doc.commit();
    auto after = app_.state(doc);
    (void)openings(app_.resources(doc));
    if (!app_.repeatable(json)) return;
    auto again = registry_.decode(va::EncodedAction::from_text(std::string(app_.kind), json));
    FUZZ_MUST(again);
    auto second = (*again)->apply(doc);
    if (!second) {
      refused(doc, after, second.error());
      return;
    }
    if (app_.quiet_repeat) FUZZ_MUST(doc.pending_ops() == 0);
    FUZZ_MUST(app_.state(doc) == after);
    doc.commit();
  }

  // A catalogue action invoked through the door with the given arguments.
  void invoke(crdt::Document& doc, std::string resource_id, std::string action_id, const std::string& args_text,
              uint8_t pick) {
    bool confirmed = (pick & 1) != 0;
    auto resources = app_.resources(doc);
    if (resource_id.empty()) {
      auto list = openings(resources);
      if (!list.empty()) {
        const va::ActionOpening& o = list[(pick >> 1) % list.size()];
        resource_id = o.resource_id;
        if (action_id.empty()) action_id = o.action_id;
      }
    }
    auto parsed = vesk::json::parse(args_text);
    vesk::json::Value args = parsed ? std::move(*parsed) : vesk::json::Value::object();
    auto once = [&]() {
      va::LocalTransport transport;
      std::span<const uint8_t> actor(reinterpret_cast<const uint8_t*>(kAgentActor.data()), kAgentActor.size());
      return confirmed
                 ? va::door::invoke_json_confirmed(doc, resources, resource_id, action_id, args, actor, registry_,
                                                   transport)
                 : va::door::invoke_json(doc, resources, resource_id, action_id, args, actor, registry_, transport);
    };
    FUZZ_MUST(doc.pending_ops() == 0);
    if (tracing())
      std::fprintf(stderr, "invoke %s %s %s\n", resource_id.c_str(), action_id.c_str(), args.dump().c_str());
    auto before = app_.state(doc);
    auto first = once();
    if (!first) {
      FUZZ_MUST(doc.pending_ops() == 0 && app_.state(doc) == before);
      return;
    }
    doc.commit();
    auto after = app_.state(doc);
    // The same action again: the catalogue it was taken from, not a new one
    // (where "favorite" has turned into its reverse).
    if (!app_.repeatable_invocation(action_id)) return;
    auto second = once();
    if (!second) {
      FUZZ_MUST(doc.pending_ops() == 0 && app_.state(doc) == after);
      return;
    }
    FUZZ_MUST(app_.state(doc) == after);
    doc.commit();
  }

  // Saving and loading gives the same history, state and catalogue.
  void reload(const crdt::Document& doc) {
    auto loaded = crdt::Document::load(doc.save());
    FUZZ_MUST(loaded);
    FUZZ_MUST(loaded->heads() == doc.heads());
    FUZZ_MUST(app_.state(*loaded) == app_.state(doc));
    FUZZ_MUST(openings(app_.resources(*loaded)) == openings(app_.resources(doc)));
  }

  void run(Input& in) {
    // The peer's document as the agent receives it: built, saved, loaded.
    crdt::Bytes bytes = build_document(in, [&](crdt::Document& d, const std::string& json) {
      auto decoded = registry_.decode(va::EncodedAction::from_text(std::string(app_.kind), json));
      if (decoded && (*decoded)->apply(d)) {
        d.commit();
      } else {
        d.rollback();
      }
    });
    auto loaded = crdt::Document::load(bytes);
    FUZZ_MUST(loaded);
    crdt::Document& doc = *loaded;
    doc.set_actor(crdt::ActorId(std::string(kAgentActor)));
    (void)app_.state(doc);
    (void)openings(app_.resources(doc));
    for (size_t r = 0; r < kMaxScriptRecords && in.remaining() > 0; ++r) {
      uint8_t op = in.byte() % 4;
      if (op == 3) break;
      if (op == 0) {
        action(doc, in.text());
      } else if (op == 1) {
        std::string resource_id = in.text();
        std::string action_id = in.text();
        std::string args = in.text();
        invoke(doc, std::move(resource_id), std::move(action_id), args, in.byte());
      } else {
        reload(doc);
      }
    }
    reload(doc);
  }

 private:
  template <class State>
  void refused(crdt::Document& doc, const State& before, const va::ActionError& error) {
    // A rule refuses before it writes; an engine failure may leave part of a
    // change, which the door drops.
    if (error.kind() == va::ActionError::Kind::Refused) FUZZ_MUST(doc.pending_ops() == 0);
    doc.rollback();
    FUZZ_MUST(app_.state(doc) == before);
  }

  App& app_;
  const va::ActionRegistry& registry_;
};

}  // namespace fuzz_doc
