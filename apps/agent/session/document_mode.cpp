// Document mode: ticks back to back, each taking at most one room event.

#include "apps/agent/session/document_mode.hpp"

#include <fmt/format.h>

#include "apps/agent/session/instructions.hpp"
#include "apps/agent/session/session.hpp"
#include "runtime/base/log.hpp"
#include "runtime/base/text.hpp"

namespace vesk_agent {

namespace {

constexpr std::string_view kTarget = "vesk_agent::session";

}  // namespace

std::string no_document_error_text(const AgentOptions& options) {
  std::string record = options.record ? "record " + vesk::text::debug_quote(*options.record)
                                      : std::string("no record (an untitled document)");
  return fmt::format(
      "no participant answered with a document in {}s. Announced app={} room={} and {}. The broker matches all "
      "three and drops what does not match, so if the app has a file open its record is `file:<path>` and this "
      "agent must be given the same one with --record.",
      vesk::whole_seconds(options.document_wait), vesk::text::debug_quote(options.app), options.workspace.to_string(),
      record);
}

vesk::Status Session::run_document_mode() {
  const vesk::Instant start = vesk::clock().now();
  while (true) {
    VESK_ASSIGN_OR_RETURN(bool acted, tick(kTickWait));
    if (acted && options.once) return vesk::ok();
    if (!document && options.document_wait != vesk::Duration::zero() &&
        vesk::since(vesk::clock().now(), start) >= options.document_wait)
      return vesk::Error(no_document_error_text(options));
  }
}

vesk::Result<bool> Session::tick(vesk::Duration timeout) {
  // 1. While no document is held, ask again every 750 ms.
  if (!document && vesk::since(vesk::clock().now(), last_document_request) >= kDocumentReask) {
    room.request_document();
    last_document_request = vesk::clock().now();
    vesk::log::debug(kTarget, "asked the room for the document again");
  }

  // After an instruction was carried out the document is read again at once,
  // as after a change: another instruction already in it must not wait for
  // somebody's next edit.
  if (look_again) {
    look_again = false;
    return look_for_instruction();
  }

  // 2. One event.
  std::optional<CollabEvent> event = room.next_event(timeout);
  if (!event) return false;
  if (const auto* error = event->get<vesk_collab::ErrorEvent>()) return error->error;

  // 3. A peer asks for a document.
  if (const auto* request = event->get<vesk_collab::DocumentRequest>()) {
    answer_document_request(*request, event->from.participant_id);
    return false;
  }

  // 4. A document event; 5. anything else is dropped.
  if (!event->is<vesk_collab::DocumentEvent>()) return false;
  VESK_ASSIGN_OR_RETURN(bool changed, apply_document_event(*event));
  if (!changed) return false;
  VESK_ASSIGN_OR_RETURN(bool acted, look_for_instruction());
  if (!acted) prepare_replicas();
  return acted;
}

vesk::Result<bool> Session::look_for_instruction() {
  // 6. Refresh the catalogue, at most once a second.
  if (!last_catalogue_fetch || vesk::since(vesk::clock().now(), *last_catalogue_fetch) >= kCatalogueRefresh)
    VESK_TRY(fetch_catalogue());

  // 7.-9. The first open instruction of the document (the fetch's wait may
  // have changed the replicas, so the document is read only now).
  if (!document) return false;
  VESK_ASSIGN_OR_RETURN(std::optional<FoundInstruction> found, find_instruction());
  if (!found) return false;

  // 10. Settle.
  if (!settle_sighting(pending, found->block_id, found->text, vesk::clock().now(), options.settle)) return false;

  // 11. Handled before anything else happens, whatever the outcome.
  handled.insert(found->block_id);
  // Only now the whole body, for the planners.
  VESK_ASSIGN_OR_RETURN(const qdoc::model::Materialized* tree, document->current_tree());
  found->blocks = collect_blocks(*tree);
  VESK_ASSIGN_OR_RETURN(bool acted, act_on_instruction(*found));
  look_again = acted;
  return acted;
}

vesk::Result<std::optional<FoundInstruction>> Session::find_instruction() {
  if (!document) return std::optional<FoundInstruction>{};
  // What the replica keeps of the document, brought up to date with the
  // blocks the change touched: a keystroke costs the same in any document.
  VESK_ASSIGN_OR_RETURN(std::optional<FoundBlock> hit, document->first_open_instruction(options.name, handled));
  if (!hit) return std::optional<FoundInstruction>{};
  VESK_ASSIGN_OR_RETURN(const qdoc::model::Materialized* tree, document->current_tree());
  const qdoc::model::Block& block = tree->body[hit->index];
  FoundInstruction found;
  found.block_id = block.id;
  found.index = hit->index;
  found.instruction = std::move(hit->instruction);
  found.original_text = std::string(vesk::text::trim(block.text));
  found.original_instruction = original_instruction_text(block.text, options.name).value_or(found.instruction);
  found.text = block.text;
  return std::optional<FoundInstruction>(std::move(found));
}

AgentView Session::agent_view(const std::optional<std::string>& block_id) const {
  AgentView view;
  if (block_id) view.target_blocks = {*block_id};
  view.caret_block = block_id;
  view.extra_path = options.extra_path;
  view.agent_name = options.name;
  return view;
}

vesk::Result<bool> Session::act_on_instruction(const FoundInstruction& found) {
  auto found_line = [&](vesk::log::Level level) {
    vesk::log::event(level, kTarget, "found an instruction",
                     {{"block", found.block_id},
                      vesk::log::Field::dbg("asked", std::string_view(found.instruction)),
                      vesk::log::Field::dbg("original", std::string_view(found.original_instruction))});
  };
  if (instruction_handler) {
    found_line(vesk::log::Level::Debug);
    return instruction_handler(*this, found);
  }
  // Nothing here plans or acts: the agent says what it found.
  found_line(vesk::log::Level::Info);
  return true;
}

}  // namespace vesk_agent
