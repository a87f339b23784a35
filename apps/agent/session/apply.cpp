// Every change the agent makes to a document: a word-processor action applied
// directly, or a catalogue action invoked through the door; then the
// authorship marks, the stamped commit and the change bytes. On top of that,
// the one way the session applies a word-processor step to its document
// replica, with what it tells the room along the way.
//
// A change that fails leaves nothing behind: its partial edits are rolled
// back, so they can never leave later under another step's commit message
// and authorship.

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "apps/agent/session/execute.hpp"
#include "apps/agent/session/messages.hpp"
#include "apps/agent/session/replica.hpp"
#include "apps/agent/session/session.hpp"
#include "runtime/actions/door.hpp"
#include "runtime/base/log.hpp"
#include "runtime/base/text.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/ui/history_source.hpp"

namespace vesk_agent {

namespace {

using word_processor::WordProcessorAction;
namespace vc = vesk_collab;

constexpr std::string_view kApplyTarget = "vesk_agent::apply";
constexpr std::string_view kSessionTarget = "vesk_agent::session";

std::optional<std::string> change_message_of(const std::optional<vesk_actions::ActionContext>& context) {
  if (!context) return std::nullopt;
  return context->change_message();
}

// The incremental save after a change; none when it holds nothing.
std::optional<crdt::Bytes> change_bytes(crdt::Document& doc) {
  crdt::Bytes bytes = doc.save_incremental();
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

vc::TextSpans document_spans(std::vector<vc::TextSpan> items) { return vc::TextSpans{"document", std::move(items)}; }

vc::TextList one_text(std::string text) { return vc::TextList{{std::move(text)}}; }

}  // namespace

// ---- replicas ----

vesk::Result<std::optional<crdt::Bytes>> Replica::apply_action(const WordProcessorAction& action) {
  document.set_actor(actor);
  // Start from an empty transaction, so that a failure can be undone exactly.
  commit_with_message();
  const std::vector<crdt::ChangeHash> heads_before = document.heads();
  // What the authorship marks compare with, and what the step is judged
  // against: the tree as it stands now.
  const bool read = current_tree().has_value();

  if (auto st = read ? action.apply(document, reading_.live.tree) : action.apply(document); !st) {
    // The word processor leaves a refused action's transaction as it was; an
    // action that failed half way may not have.
    document.rollback();
    // The cause's own sentence is the innermost text: what a reply shows.
    return vesk::Error(st.error().display())
        .context(fmt::format("apply {}: {}", action.debug_text(), st.error().debug()));
  }

  const auto* splice = action.get<WordProcessorAction::SpliceText>();
  if (splice && splice->region == word_processor::Region::Body) {
    // The agent knows what it wrote: only that carries its mark, not words a
    // person typed into the same paragraph (a reply keeps them beside it).
    mark_written(splice->block, splice->at, saturating_add(splice->at, vesk::text::char_count(splice->ins)));
  } else {
    mark_authorship_since_reading();
  }
  if (document.pending_ops() > 0) {
    qdoc::history::commit_stamped_with_message(document, change_message_of(context));
  } else if (document.heads() != heads_before) {
    vesk::log::warn(kApplyTarget,
                    "this action closed its own transaction before the commit could be stamped, so its change "
                    "carries no wall clock",
                    {{"action", action.debug_text()}});
  }
  if (document.heads() == heads_before) return std::optional<crdt::Bytes>{};
  return change_bytes(document);
}

namespace {

// The door's two ways in, with and without a confirmation given.
using DoorInvoke = decltype(&vesk_actions::door::invoke_json);

vesk::Result<std::optional<crdt::Bytes>, vesk_actions::DoorError> invoke_on(
    Replica& replica, const AgentView& view, DoorInvoke invoke, std::string_view resource_id,
    std::string_view action_id, const vesk::json::Value& arguments, const vesk_actions::ActionRegistry& registry) {
  // The catalogue the step was found in, built again only when the replica
  // or what it reads of the view changed since.
  const std::vector<vesk_actions::Resource>& resources = replica.catalogue_resources(view);
  vesk_actions::LocalTransport transport;
  replica.document.set_actor(replica.actor);
  // The door applies into an empty transaction only, so that it can undo
  // exactly what it wrote.
  replica.commit_with_message();
  (void)replica.current_tree();
  const crdt::Bytes actor_bytes = replica.actor.to_bytes();
  const vesk_actions::ActionRegistry live = replica.live_registry(registry);
  auto out = invoke(replica.document, resources, resource_id, action_id, arguments, actor_bytes, live, transport);
  if (!out) {
    replica.document.rollback();
    return std::move(out).error();
  }
  replica.mark_authorship_since_reading();
  replica.commit_with_message();
  return change_bytes(replica.document);
}

}  // namespace

vesk::Result<std::optional<crdt::Bytes>, vesk_actions::DoorError> Replica::invoke_action(
    const AgentView& view, std::string_view resource_id, std::string_view action_id, const vesk::json::Value& arguments,
    const vesk_actions::ActionRegistry& registry) {
  return invoke_on(*this, view, &vesk_actions::door::invoke_json, resource_id, action_id, arguments, registry);
}

vesk::Result<std::optional<crdt::Bytes>, vesk_actions::DoorError> Replica::invoke_action_confirmed(
    const AgentView& view, std::string_view resource_id, std::string_view action_id, const vesk::json::Value& arguments,
    const vesk_actions::ActionRegistry& registry) {
  return invoke_on(*this, view, &vesk_actions::door::invoke_json_confirmed, resource_id, action_id, arguments,
                   registry);
}

void Replica::mark_written(const std::string& block, uint64_t start, uint64_t end) {
  if (name.empty() || start >= end) return;
  write_author_marks({AuthoredRange{block, start, end}});
}

void Replica::commit_with_message() {
  if (document.pending_ops() == 0) return;
  qdoc::history::commit_stamped_with_message(document, change_message_of(context));
}

std::optional<std::string> Replica::own_change_entry_id() const {
  const std::vector<crdt::ChangeHash> heads = document.heads();
  const std::optional<std::string> message = change_message_of(context);
  if (heads.size() == 1 && message != qdoc::history::kSchemaGenesisMessage)
    return vesk_ui::history_source::entry_id_from_hash(heads.front());
  return latest_entry_id();
}

// ---- what a word-processor step tells the room ----

vc::ActivityTarget activity_target(const WordProcessorAction& action) {
  using A = WordProcessorAction;
  return std::visit(
      [](const auto& a) -> vc::ActivityTarget {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, A::SpliceText>) {
          uint64_t reach = std::max<uint64_t>(vesk::text::char_count(a.ins), a.del);
          return document_spans({{a.block, a.at, saturating_add(a.at, reach)}});
        } else if constexpr (std::is_same_v<T, A::ReplaceSelection> || std::is_same_v<T, A::PasteFragment>) {
          if (a.start_block == a.end_block) return document_spans({{a.start_block, a.start, a.end}});
          // Across blocks the range is shown by its two ends.
          return document_spans({{a.start_block, a.start, a.start}, {a.end_block, a.end, a.end}});
        } else if constexpr (std::is_same_v<T, A::SetMark>) {
          std::vector<vc::TextSpan> items;
          for (const auto& s : a.spans) items.push_back({s.block, s.start, s.end});
          return document_spans(std::move(items));
        } else if constexpr (std::is_same_v<T, A::SplitBlock> || std::is_same_v<T, A::InsertField>) {
          return document_spans({{a.block, a.at, a.at}});
        } else if constexpr (std::is_same_v<T, A::AddComment>) {
          return document_spans({{a.block, a.start, a.end}});
        } else if constexpr (std::is_same_v<T, A::SetParagraphStyle> || std::is_same_v<T, A::ApplyNamedStyle> ||
                             std::is_same_v<T, A::SetBlockAttr> || std::is_same_v<T, A::RemoveBlocks>) {
          return vc::TextList{a.blocks};
        } else if constexpr (std::is_same_v<T, A::InsertTable> || std::is_same_v<T, A::InsertParagraph>) {
          return one_text(a.after);
        } else if constexpr (std::is_same_v<T, A::SetStyleProperty> || std::is_same_v<T, A::DeleteStyle>) {
          return one_text(a.style);
        } else if constexpr (std::is_same_v<T, A::SetImageCrop> || std::is_same_v<T, A::SetImageSize> ||
                             std::is_same_v<T, A::SetImagePlacement> || std::is_same_v<T, A::InsertImage> ||
                             std::is_same_v<T, A::InsertPageBreak>) {
          return one_text(a.block);
        } else if constexpr (std::is_same_v<T, A::EditTable>) {
          return one_text(a.table);
        } else if constexpr (std::is_same_v<T, A::AcceptChanges> || std::is_same_v<T, A::RejectChanges>) {
          if (a.id) return one_text(*a.id);
          return vc::NoTarget{};
        } else if constexpr (std::is_same_v<T, A::ResolveComment>) {
          return one_text(a.id);
        } else if constexpr (std::is_same_v<T, A::ReplyToComment>) {
          return one_text(a.comment);
        } else {
          // SetPageMargins, GenerateToc, ReplaceBody: the whole document.
          return vc::NoTarget{};
        }
      },
      action.v);
}

vc::ActivityRecord word_processor_descriptor(const AgentOptions& options, const WordProcessorAction& action,
                                             vc::ActivityState state, const std::optional<vc::GroupLabel>& group,
                                             vc::InvocationId invocation, uint64_t report_number) {
  vc::ActivityRecord r;  // the agent as actor, layout 1: the record's defaults
  r.target = activity_target(action);
  r.state = std::move(state);
  r.actor_name = options.name;
  r.action_id = std::string(kEditActionId);
  r.action_label = vesk_agent::describe_step(action);
  r.application = vc::IdLabel{options.app, "Word Processor"};
  r.resource = vc::ResourceLabel{std::string(kDocumentResource), std::string(kDocumentResource),
                                 options.record ? *options.record : std::string("Open document")};
  r.group = group;
  r.invocation_id = invocation;
  r.report_number = report_number;
  return r;
}

// ---- the session's word-processor step ----

vesk::Status Session::apply_local_step(const std::string& block_id, const WordProcessorAction& action) {
  // 1. What the step starts from.
  const vc::InvocationId invocation = vc::InvocationId::create();
  std::optional<vc::GroupLabel> group;
  if (auto context = invocation_context(); context && context->group)
    group = vc::GroupLabel{context->group->id, context->group->label, context->group->kind};
  const std::string description = vesk_agent::describe_step(action);
  auto report = [&](vc::ActivityState state, uint64_t number) {
    room_.send(messages::activity(
        messages::resource_subject(options_.app, std::string(kDocumentResource), std::string(kDocumentResource)),
        word_processor_descriptor(options_, action, std::move(state), group, invocation, number)));
  };

  // 2. Waiting; 3. the agent's caret at the end of the block it is about.
  report(vc::ActivityWaiting{}, 0);
  uint64_t caret = 0;
  if (document_) {
    if (auto tree = document_->current_tree()) {
      if (auto at = document_->body_index(block_id)) caret = vesk::text::char_count((*tree)->body[*at].text);
    }
  }
  room_.send(messages::cursor_at(block_id, caret));

  // 4. Apply.
  if (!document_) return vesk::Error("no document yet");
  auto applied = document_->apply_action(action);
  if (!applied) {
    // The room is not left believing the step still runs.
    report(vc::ActivityFailed{applied.error().root_cause(), std::string(kRefusedCode)}, 1);
    return std::move(applied).error();
  }

  if (*applied) {
    // 6. The change, where the agent wrote, and the step done; nothing is
    // said done that did not leave the agent.
    room_.send(messages::incremental_changes(std::move(**applied)));
    if (std::optional<vesk::Error> lost = undelivered()) return std::move(*lost);
    if (const auto* splice = action.get<WordProcessorAction::SpliceText>(); splice && !splice->ins.empty()) {
      uint64_t end = saturating_add(splice->at, vesk::text::char_count(splice->ins));
      room_.send(messages::selection_range(block_id, splice->at, end));
      room_.send(messages::cursor_at(block_id, end));
    }
    report(vc::ActivityDone{}, 1);
    vesk::log::info(kSessionTarget, "applied " + description, {{"block", block_id}});
    // A change was made, so the newest version is a new one: the agent's.
    if (std::optional<std::string> entry_after = document_->own_change_entry_id())
      push_run_step(options_.app, options_.record.value_or(""), description, *entry_after);
  } else {
    // 7. Nothing changed: said, not an error.
    report(vc::ActivityFailed{std::string(kNoChangeMessage), std::string(kNoChangeCode)}, 1);
    vesk::log::warn(kSessionTarget, description + " changed nothing", {{"block", block_id}});
  }

  // 8. The pace.
  VESK_TRY(pause(options_.pace));
  if (std::optional<vesk::Error> lost = undelivered()) return std::move(*lost);
  return vesk::ok();
}

// ---- pauses and delivery ----

vesk::Status Session::pause(vesk::Duration d) {
  constexpr vesk::Duration kSlice = std::chrono::milliseconds(20);
  vesk::Clock& clock = vesk::clock();
  const vesk::Instant until = clock.now() + d;
  std::vector<CollabEvent> kept;
  vesk::Status status = vesk::ok();
  while (!room_.lost()) {
    const vesk::Instant now = clock.now();
    if (now >= until) break;
    std::optional<CollabEvent> event = room_.next_event(std::min(vesk::remaining(until, now), kSlice));
    if (!event || event->is<vc::AwarenessEvent>()) continue;
    if (!event->is<vc::DocumentEvent>()) {
      kept.push_back(std::move(*event));
      continue;
    }
    if (auto changed = apply_document_event(*event); !changed) {
      status = std::move(changed).error();
      break;
    }
  }
  room_.put_back_events(std::move(kept));
  return status;
}

std::optional<vesk::Error> Session::undelivered() const {
  if (!room_.lost()) return std::nullopt;
  return vesk::Error(
      fmt::format("the agent's changes no longer leave it ({}), so it stopped the plan", room_.lost()->display()));
}

}  // namespace vesk_agent
