// Document mode: ticks back to back, each taking at most one room event.

#include "apps/agent/session/document_mode.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "apps/agent/session/instructions.hpp"
#include "apps/agent/session/session.hpp"
#include "runtime/base/log.hpp"
#include "runtime/base/text.hpp"

namespace vesk_agent {

namespace {

constexpr std::string_view kTarget = "vesk_agent::session";
// As long as closing the connection waits for what is queued.
constexpr vesk::Duration kLastChangesFlush = std::chrono::seconds(2);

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
    // With --once, the run's last changes must have left the agent: an exit
    // of 0 says they did.
    if (acted && options_.once) {
      if (auto sent = room_.flush(kLastChangesFlush); !sent)
        return std::move(sent).error().context("the run's last changes did not all leave the agent");
      return vesk::ok();
    }
    if (!document_ && options_.document_wait != vesk::Duration::zero() &&
        vesk::since(vesk::clock().now(), start) >= options_.document_wait)
      return vesk::Error(no_document_error_text(options_));
  }
}

vesk::Result<bool> Session::tick(vesk::Duration timeout) {
  // 1. While no document is held, ask again every 750 ms.
  if (!document_ && vesk::since(vesk::clock().now(), last_document_request_) >= kDocumentReask) {
    room_.request_document();
    last_document_request_ = vesk::clock().now();
    vesk::log::debug(kTarget, "asked the room for the document again");
  }

  // After an instruction was carried out the document is read again at once,
  // as after a change: another instruction already in it must not wait for
  // somebody's next edit.
  if (look_again_) {
    look_again_ = false;
    return look_for_instruction();
  }

  // 2. One event, waited for no longer than a resting paragraph has left.
  std::optional<CollabEvent> event = room_.next_event(std::min(timeout, until_rested()));
  if (event) {
    if (const auto* error = event->get<vesk_collab::ErrorEvent>()) return error->error;
    if (const auto* request = event->get<vesk_collab::DocumentRequest>()) {
      // 3. A peer asks for a document.
      answer_document_request(*request, event->from.participant_id);
    } else if (event->is<vesk_collab::DocumentEvent>()) {
      // 4. A document event; 5. anything else is dropped.
      VESK_ASSIGN_OR_RETURN(bool changed, apply_document_event(*event));
      // Its bytes are in the replica now: a large snapshot's frame is not
      // held while the look below waits for the room and takes the next one.
      event.reset();
      if (changed) {
        VESK_ASSIGN_OR_RETURN(bool acted, look_for_instruction());
        if (!acted) prepare_replicas();
        return acted;
      }
    }
  }
  // Whatever the tick took (or nothing), a paragraph whose rest is over is
  // read now: it must not wait for somebody's next edit.
  return look_if_rested();
}

vesk::Result<bool> Session::look_if_rested() {
  if (!resting_ || !document_) return false;
  auto it = pending_.find(*resting_);
  if (it == pending_.end()) {
    resting_.reset();
    return false;
  }
  if (vesk::since(vesk::clock().now(), it->second.seen) < it->second.wait) return false;
  return look_for_instruction();
}

vesk::Duration Session::until_rested() const {
  if (!resting_) return vesk::Duration::max();
  auto it = pending_.find(*resting_);
  if (it == pending_.end()) return vesk::Duration::max();
  return vesk::remaining(it->second.seen + it->second.wait, vesk::clock().now());
}

vesk::Duration Session::rest_wanted(const std::string& block_id, const std::string& text,
                                    std::string_view instruction) const {
  // A page written before the agent came is read as the settle time says
  // (at once without one).
  if (auto it = seeded_.find(block_id); it != seeded_.end() && it->second == text) return options_.settle;
  vesk::Duration wait = options_.settle == vesk::Duration::zero() ? kTypingRest : options_.settle;
  if (instruction.empty()) wait = std::max(wait, kEmptyInstructionRest);
  return wait;
}

bool Session::settled(const FoundInstruction& found, vesk::Instant now) {
  const vesk::Duration wait = rest_wanted(found.block_id, found.text, found.instruction.text());
  auto it = pending_.find(found.block_id);
  // A new sighting of the paragraph is a look that finds it changed since it
  // was last seen (its text, or anything else of it the last reading read
  // again); it follows the settle rule, stamping the entry anew unless it
  // acts. Any other look (an edit elsewhere, the tick's revisit) only asks
  // whether the paragraph has rested long enough: other people's typing
  // never postpones it.
  const bool sighting = it == pending_.end() || it->second.text != found.text || found.changed;
  const bool act = sighting ? settle_sighting(pending_, found.block_id, found.text, now, wait)
                            : settle_due(pending_, found.block_id, found.text, now, wait);
  if (act) return true;
  pending_[found.block_id].wait = wait;
  if (sighting)
    vesk::log::debug(kTarget, "the paragraph is being written; it is read once it rests",
                     {{"block", found.block_id}, {"rest_ms", vesk::whole_millis(wait)}});
  return false;
}

void Session::note_arrived_document() {
  seeded_.clear();
  if (!document_) return;
  auto tree = document_->current_tree();
  if (!tree) return;
  for (const qdoc::model::Block& b : (*tree)->body)
    if (b.kind == "paragraph" && matches_instruction_prefix(b.text, options_.name)) seeded_.emplace(b.id, b.text);
}

void Session::read_again_later(const std::string& block_id, const std::string& text) {
  handled_.erase(block_id);
  seeded_.erase(block_id);
  const std::optional<std::string> instruction = matches_instruction_prefix(text, options_.name);
  pending_[block_id] =
      PendingInstruction{text, vesk::clock().now(), rest_wanted(block_id, text, instruction.value_or(std::string()))};
  resting_ = block_id;
}

vesk::Result<bool> Session::look_for_instruction() {
  // 6. Refresh the catalogue, at most once a second.
  if (!last_catalogue_fetch_ || vesk::since(vesk::clock().now(), *last_catalogue_fetch_) >= kCatalogueRefresh)
    VESK_TRY(fetch_catalogue());

  // 7.-9. The first open instruction of the document (the fetch's wait may
  // have changed the replicas, so the document is read only now).
  if (!document_) return false;
  VESK_ASSIGN_OR_RETURN(std::optional<FoundInstruction> found, find_instruction());
  if (!found) {
    resting_.reset();
    return false;
  }

  // 10. Settle: until the paragraph has rested, it is the one the ticks
  // look at again.
  if (!settled(*found, vesk::clock().now())) {
    resting_ = found->block_id;
    return false;
  }
  resting_.reset();
  seeded_.erase(found->block_id);

  // 11. Handled before anything else happens, whatever the outcome (unless
  // the paragraph changes while the agent decides: read_again_later).
  handled_.insert(found->block_id);
  // Only now the whole body, for the planners.
  VESK_ASSIGN_OR_RETURN(const qdoc::model::Materialized* tree, document_->current_tree());
  found->blocks = collect_blocks(*tree);
  VESK_ASSIGN_OR_RETURN(bool acted, act_on_instruction(*found));
  look_again_ = acted;
  return acted;
}

vesk::Result<std::optional<FoundInstruction>> Session::find_instruction() {
  if (!document_) return std::optional<FoundInstruction>{};
  // What the replica keeps of the document, brought up to date with the
  // blocks the change touched: a keystroke costs the same in any document.
  VESK_ASSIGN_OR_RETURN(std::optional<FoundBlock> hit, document_->first_open_instruction(options_.name, handled_));
  if (!hit) {
    (void)document_->take_changed("");
    return std::optional<FoundInstruction>{};
  }
  VESK_ASSIGN_OR_RETURN(const qdoc::model::Materialized* tree, document_->current_tree());
  const qdoc::model::Block& block = tree->body[hit->index];
  FoundInstruction found;
  found.changed = document_->take_changed(block.id);
  found.block_id = block.id;
  found.index = hit->index;
  const std::optional<std::string> written = original_instruction_text(block.text, options_.name);
  found.instruction = InstructionText::in_paragraph(hit->instruction, written.value_or(hit->instruction));
  found.text = block.text;
  return std::optional<FoundInstruction>(std::move(found));
}

AgentView Session::agent_view(const std::optional<std::string>& block_id) const {
  AgentView view;
  if (block_id) view.target_blocks = {*block_id};
  view.caret_block = block_id;
  view.extra_path = options_.extra_path;
  view.agent_name = options_.name;
  view.own_chat_user = own_chat_user_;
  view.own_chat_user_unclear = own_chat_user_unclear_;
  return view;
}

vesk::Result<bool> Session::act_on_instruction(const FoundInstruction& found) {
  auto found_line = [&](vesk::log::Level level) {
    vesk::log::event(level, kTarget, "found an instruction",
                     {{"block", found.block_id},
                      vesk::log::Field::dbg("asked", std::string_view(found.instruction.text())),
                      vesk::log::Field::dbg("original", std::string_view(found.instruction.written()))});
  };
  if (instruction_handler_) {
    found_line(vesk::log::Level::Debug);
    return instruction_handler_(*this, found);
  }
  // Nothing here plans or acts: the agent says what it found.
  found_line(vesk::log::Level::Info);
  return true;
}

}  // namespace vesk_agent
