// Carrying a plan out, step by step, on the session's replicas or through an
// action host; answering in the document when a step cannot be done; removing
// the instruction when every step was; and recording the run.
//
// A step ends in one of three ways: done (with what the next step may
// consume), a sentence the agent replies with (the plan stops there), or an
// error that ends the execution (and document mode with it). Only trouble
// with the room, the document's schema or the agent's own bookkeeping is an
// error: whatever a person can cause by writing a document, the agent answers.

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "apps/agent/planning/binding.hpp"
#include "apps/agent/session/brokered.hpp"
#include "apps/agent/session/document_mode.hpp"
#include "apps/agent/session/execute.hpp"
#include "apps/agent/session/instructions.hpp"
#include "apps/agent/session/messages.hpp"
#include "apps/agent/session/offers.hpp"
#include "apps/agent/session/session.hpp"
#include "apps/word-processor/checks.hpp"
#include "runtime/actions/args.hpp"
#include "runtime/actions/door.hpp"
#include "runtime/actions/resource.hpp"
#include "runtime/base/json.hpp"
#include "runtime/base/log.hpp"
#include "runtime/base/text.hpp"

namespace vesk_agent {

namespace {

using word_processor::Region;
using word_processor::WordProcessorAction;

constexpr std::string_view kTarget = "vesk_agent::session";

// What the first steps of an execution agree on about the document: the
// replica's tree as it stands before the step, copied into blocks only by
// the steps that read the whole body, so that a plan of many steps does not
// copy the document once for each of them.
struct Reading {
  const qdoc::model::Materialized* tree = nullptr;
  std::optional<size_t> instruction;  // the index of the instruction's paragraph, when it is still there

  std::vector<BlockView> blocks() const { return collect_blocks(*tree); }
  BlockView instruction_block() const {
    const qdoc::model::Block& b = tree->body[*instruction];
    return BlockView{b.id, b.kind, b.text, b.attrs};
  }
  // The body's block ids, sorted: what a step is compared with afterwards.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    out.reserve(tree->body.size());
    for (const qdoc::model::Block& b : tree->body) out.push_back(b.id);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The block the instruction follows: the nearest one above it that is not
  // an empty paragraph.
  std::optional<std::string> block_above() const {
    for (size_t i = *instruction; i > 0; --i) {
      const qdoc::model::Block& b = tree->body[i - 1];
      if (b.kind == "paragraph" && vesk::text::trim(b.text).empty()) continue;
      return b.id;
    }
    return std::nullopt;
  }
};

// Where the steps of a run act: the instruction's paragraph, the block the
// next insertion goes after (the instruction's paragraph until a step has
// inserted something, then the last block that step inserted), and the block
// the paragraph actions aim at (the block the instruction follows; none when
// nothing is above it). No step acts on the instruction's paragraph itself:
// the run removes it.
struct Place {
  std::string instruction;
  std::string anchor;
  std::optional<std::string> above;
};

vesk::Result<Reading> read_document(const Replica& replica, const std::string& block_id) {
  VESK_ASSIGN_OR_RETURN(const qdoc::model::Materialized* tree, replica.current_tree());
  Reading r;
  r.tree = tree;
  r.instruction = replica.body_index(block_id);
  return r;
}

// How one step ended: done, with what the next step may consume (nothing
// after a recipe or a skipped duplicate), or a sentence to reply with.
struct StepEnd {
  std::optional<PreviousResult> result;
  std::optional<std::string> failure;

  static StepEnd of(StepOutcome outcome) {
    if (outcome.succeeded()) return done(std::move(outcome.result()));
    return failed(outcome.sentence());
  }
  static StepEnd done(std::optional<PreviousResult> result = std::nullopt) {
    StepEnd o;
    o.result = std::move(result);
    return o;
  }
  static StepEnd failed(std::string sentence) {
    StepEnd o;
    o.failure = std::move(sentence);
    return o;
  }
};

std::string dedupe_key(const BoundStep& step) {
  std::string key = step.qualified_id;
  key.push_back('\0');
  key += vesk::json::write(step.arguments);
  return key;
}

}  // namespace

// ---- texts ----

std::string reply_text(std::string_view name, std::string_view sentence) {
  return fmt::format("{}: {}", name, sentence);
}

std::string shown_nowhere(std::string_view action_label) {
  return fmt::format("{} - \"{}\" only changes what a window shows, and I have none here, so nothing was shown",
                     kChangedNothing, action_label);
}

std::string no_bullets_reply(size_t blocks_between) {
  if (blocks_between == 0) return std::string(kNoBullets);
  return fmt::format(
      "{} I turn into a table only the bullets right above the instruction, and the nearest bullets here have {} "
      "between them and this line.",
      kNoBullets, blocks_between == 1 ? std::string("a paragraph") : fmt::format("{} paragraphs", blocks_between));
}

std::optional<std::string> table_too_large(uint64_t rows, uint64_t cols) {
  if (rows <= kMaxTableSide && cols <= kMaxTableSide) return std::nullopt;
  return fmt::format(
      "a table holds at most {} rows and {} columns, and these bullets would make {} row(s) of {} column(s)",
      kMaxTableSide, kMaxTableSide, rows, cols);
}

ReadParts read_parts(std::string_view read, std::string_view now) {
  const std::u32string r = vesk::text::to_u32(read);
  const std::u32string n = vesk::text::to_u32(now);
  ReadParts parts;
  parts.length = n.size();
  const size_t most = std::min(r.size(), n.size());
  while (parts.head < most && r[parts.head] == n[parts.head]) ++parts.head;
  while (parts.head + parts.tail < most && r[r.size() - 1 - parts.tail] == n[n.size() - 1 - parts.tail]) ++parts.tail;
  return parts;
}

// ---- one step ----

namespace {

StepEnd local_step(Session& s, const std::string& block_id, const WordProcessorAction& action) {
  if (auto st = s.apply_local_step(block_id, action); !st) {
    // The plan ends there (execute_plan asks undelivered after each step).
    if (s.undelivered()) return StepEnd::failed(could_not(st.error().root_cause()));
    // Nothing of the refused step stays in the document (apply rolls it back),
    // so the agent can answer and go on.
    vesk::log::warn(kTarget, "the document refused a step the agent built: " + st.error().display(),
                    {{"block", block_id}});
    return StepEnd::failed(could_not(st.error().root_cause()));
  }
  return StepEnd::done();
}

void reply(Session& s, const std::string& block_id, std::string_view sentence, const std::optional<std::string>& read) {
  if (auto st = s.report_step(block_id, reply_text(s.options().name, sentence), read); !st)
    vesk::log::warn(kTarget, "the reply could not be written: " + st.error().display(), {{"block", block_id}});
}

// What the room delivered since the agent last looked: the edits are taken
// into the replicas at once, so that a step reads what people typed while the
// agent acted; every other event is kept, in order, for the ticks after the
// run. At most a bounded number at a time, so that a flood cannot hold the
// run.
constexpr size_t kMostTakenAtOnce = 256;

vesk::Status take_in_arrived_edits(Session& s) {
  std::vector<CollabEvent> kept;
  vesk::Status status = vesk::ok();
  for (size_t n = 0; n < kMostTakenAtOnce; ++n) {
    std::optional<CollabEvent> event = s.room().next_event(vesk::Duration::zero());
    if (!event) break;
    if (!event->is<vesk_collab::DocumentEvent>()) {
      kept.push_back(std::move(*event));
      continue;
    }
    if (auto changed = s.apply_document_event(*event); !changed) {
      status = std::move(changed).error();
      break;
    }
  }
  s.room().put_back_events(std::move(kept));
  return status;
}

// The last block, in body order, that is in `now` and not among `before`
// (sorted): what a step inserted last.
std::optional<std::string> last_inserted(const Reading& now, const std::vector<std::string>& before) {
  const auto& body = now.tree->body;
  for (auto it = body.rbegin(); it != body.rend(); ++it)
    if (!std::binary_search(before.begin(), before.end(), it->id)) return it->id;
  return std::nullopt;
}

// The end of a run carried out: the text the run read in the instruction's
// paragraph goes; the paragraph too, unless somebody wrote something else in
// it meanwhile, which stays as theirs.
vesk::Result<StepEnd> remove_instruction(Session& s, const std::string& block_id, const std::string& read,
                                         const Reading& reading) {
  const std::string& now = reading.tree->body[*reading.instruction].text;
  const ReadParts parts = read_parts(read, now);
  const uint64_t rest_from = parts.head;
  const uint64_t rest_to = parts.length - parts.tail;
  if (!parts.anything_else() || vesk::text::trim(vesk::text::char_slice(now, rest_from, rest_to)).empty())
    return local_step(s, block_id, WordProcessorAction{WordProcessorAction::RemoveBlocks{{block_id}}});
  vesk::log::info(kTarget, "kept what was written beside the instruction", {{"block", block_id}});
  // The end first, so that the start's offsets still hold.
  if (parts.tail > 0) {
    StepEnd end = local_step(
        s, block_id, WordProcessorAction::splice_text(Region::Body, block_id, rest_to, rest_to + parts.tail, ""));
    if (end.failure) return end;
  }
  if (parts.head > 0)
    return local_step(s, block_id, WordProcessorAction::splice_text(Region::Body, block_id, 0, parts.head, ""));
  return StepEnd::done();
}

vesk::Result<StepEnd> caption_step(Session& s, const std::vector<BlockView>& blocks) {
  std::optional<size_t> image = first_image_index(blocks);
  if (!image) return StepEnd::failed(std::string(kNoImage));
  const std::string& id = blocks[*image].id;
  return local_step(s, id, WordProcessorAction::insert_paragraph(id, "Figure 1"));
}

// The draft's structure; with `title_only`, the first line alone (one
// heading asked for): the section labels stay as they are.
vesk::Result<StepEnd> heading_step(Session& s, const std::vector<BlockView>& blocks, size_t instruction,
                                   bool title_only) {
  HeadingCandidates found = heading_candidates(blocks, instruction);
  if (!found.first) return StepEnd::done();
  StepEnd title =
      local_step(s, *found.first,
                 WordProcessorAction::set_paragraph_style(Region::Body, {*found.first}, "heading", 1, std::nullopt));
  if (title.failure) return title;
  if (title_only) {
    vesk::log::info(kTarget, "made the first line a heading", {{"block", *found.first}});
    return StepEnd::done();
  }
  if (!found.headings.empty()) {
    StepEnd sections =
        local_step(s, found.headings.front(),
                   WordProcessorAction::set_paragraph_style(Region::Body, found.headings, "heading", 2, std::nullopt));
    if (sections.failure) return sections;
  }
  vesk::log::info(kTarget, "made the draft a document", {{"sections", found.headings.size()}});
  return StepEnd::done();
}

vesk::Result<StepEnd> table_step(Session& s, const std::vector<BlockView>& blocks, size_t instruction) {
  std::vector<size_t> bullets = bullet_run_above(blocks, instruction);
  if (bullets.empty()) {
    // Where it looked: right above the instruction; how far up the nearest
    // bullets are, when there are any.
    size_t between = 0;
    for (size_t i = std::min(instruction, blocks.size()); i > 0; --i) {
      if (blocks[i - 1].kind == "list_item") return StepEnd::failed(no_bullets_reply(between));
      if (blocks[i - 1].kind != "paragraph" || !vesk::text::trim(blocks[i - 1].text).empty()) ++between;
    }
    return StepEnd::failed(std::string(kNoBullets));
  }

  std::vector<std::string> texts, bullet_ids;
  for (size_t i : bullets) {
    texts.push_back(blocks[i].text);
    bullet_ids.push_back(blocks[i].id);
  }
  // The rows are padded to the widest only once the size is known to fit:
  // many bullets and one with very many cells would otherwise pad every row
  // to that many.
  BulletRows cells = bullet_rows(texts);
  std::vector<std::vector<std::string>>& rows = cells.rows;
  const uint64_t row_count = rows.size();
  const uint64_t col_count = std::max<uint64_t>(1, cells.widest);
  // Refused before anything is written: a half-made table helps nobody.
  if (auto too_large = table_too_large(row_count, col_count)) return StepEnd::failed(could_not(*too_large));
  for (auto& row : rows) row.resize(cells.widest);
  for (const auto& row : rows)
    for (const std::string& cell : row)
      if (!word_processor::within_text_limit(cell))
        return StepEnd::failed(
            could_not(fmt::format("a table cell holds at most {} characters", word_processor::kTextLimit)));

  const std::vector<std::string> tables_before = table_ids(blocks);
  const std::string& last = bullet_ids.back();
  StepEnd inserted = local_step(s, last, WordProcessorAction::insert_table(last, row_count, col_count));
  if (inserted.failure) return inserted;

  if (!s.document()) return vesk::Error("no document");
  VESK_ASSIGN_OR_RETURN(Reading read_now, read_document(*s.document(), ""));
  const std::vector<BlockView> now = read_now.blocks();
  // table_ids lists the ids in order, so the ids before are looked up by
  // halving rather than read through for each table.
  std::optional<std::string> table;
  for (const std::string& id : table_ids(now)) {
    if (!std::binary_search(tables_before.begin(), tables_before.end(), id)) {
      table = id;
      break;
    }
  }
  if (!table) return vesk::Error("the inserted table's cells were not found");

  for (const TableCell& cell : table_cells(now, *table)) {
    if (cell.row < 0 || cell.col < 0) continue;
    const auto r = static_cast<uint64_t>(cell.row);
    const auto c = static_cast<uint64_t>(cell.col);
    if (r >= rows.size() || c >= rows[r].size() || rows[r][c].empty()) continue;
    StepEnd filled =
        local_step(s, cell.block_id, WordProcessorAction::splice_text(Region::Body, cell.block_id, 0, 0, rows[r][c]));
    if (filled.failure) return filled;
  }

  StepEnd removed = local_step(s, last, WordProcessorAction{WordProcessorAction::RemoveBlocks{bullet_ids}});
  if (removed.failure) return removed;
  return StepEnd::done();
}

// The view a catalogue action is invoked with: the caret at the end of the
// place's anchor, so that what the action inserts lands below the instruction
// and below whatever the steps before it inserted, and no text of the anchor
// (nor of the person who may be typing in the instruction's paragraph) is cut;
// and the block the instruction follows as the target of paragraph actions.
vesk::Result<AgentView> instruction_view(const Session& s, const Place& place) {
  if (!s.document()) return vesk::Error("no document");
  // Read now: a wait for the catalogue may have taken edits in since the step began.
  VESK_ASSIGN_OR_RETURN(Reading reading, read_document(*s.document(), place.instruction));
  std::string anchor = place.anchor;
  std::optional<size_t> at = s.document()->body_index(anchor);
  if (!at) {
    anchor = place.instruction;
    at = reading.instruction;
  }
  AgentView view = s.agent_view(anchor);
  view.caret_offset = at ? vesk::text::char_count(reading.tree->body[*at].text) : 0;
  // With nothing above, the instruction stays the target, and the step that
  // would act on it is answered instead (acts_on_instruction).
  view.target_blocks = {place.above ? *place.above : place.instruction};
  return view;
}

// The word-processor action a document catalogue action would apply, when it
// is one: its action's payload for these arguments, read back.
std::optional<WordProcessorAction> document_action_of(std::span<const vesk_actions::Resource> resources,
                                                      std::string_view resource_id, std::string_view action_id,
                                                      const vesk::json::Value& arguments) {
  const vesk_actions::Resource* resource = vesk_actions::find_resource(resources, resource_id);
  const vesk_actions::ActionSpec* spec = resource ? resource->action(action_id) : nullptr;
  if (!spec || !spec->decoder) return std::nullopt;
  auto args = vesk_actions::ActionArgs::bind_json(spec->params, arguments);
  if (!args) return std::nullopt;
  auto encoded = spec->encode(*args);
  if (!encoded || encoded->kind != word_processor::kActionPayloadKind) return std::nullopt;
  auto action = WordProcessorAction::from_json(std::span<const uint8_t>(encoded->payload));
  if (!action) return std::nullopt;
  return std::move(*action);
}

// Whether the action works on the paragraphs it names and names only the
// instruction's (or none): it would change nothing that stays.
bool acts_on_instruction(const WordProcessorAction& action, const std::string& instruction) {
  const std::vector<std::string>* blocks = nullptr;
  if (const auto* a = action.get<WordProcessorAction::SetBlockAttr>()) blocks = &a->blocks;
  if (const auto* a = action.get<WordProcessorAction::SetParagraphStyle>()) blocks = &a->blocks;
  if (const auto* a = action.get<WordProcessorAction::ApplyNamedStyle>()) blocks = &a->blocks;
  if (!blocks) return false;
  return std::all_of(blocks->begin(), blocks->end(), [&](const std::string& b) { return b == instruction; });
}

vesk::Result<StepEnd> local_catalogue_step(Session& s, const BoundStep& step, const vesk::json::Value& arguments,
                                           const Place& place) {
  // 1. The resource and the action.
  auto ids = parse_broker_action_id(step.qualified_id);
  if (!ids) return StepEnd::failed(std::string(kNoLongerNamed));
  // Plain references: the lambda below captures them, which clang before 16
  // does not allow for structured bindings.
  const std::string& resource_id = ids->first;
  const std::string& action_id = ids->second;

  // 2. The replica of the application the resource belongs to.
  const std::string_view app = first_dot_segment(resource_id);
  Replica* replica = nullptr;
  if (s.document() && s.document()->adapter && s.document()->adapter->short_name == app) {
    replica = s.document();
  } else {
    replica = s.peer(std::string(app));
  }
  if (!replica || !replica->adapter) return StepEnd::failed(std::string(kNotOpenHere));
  const bool is_document = replica == s.document();

  // 3. A fresh context, the view, the registry. 4. The history entry before
  // is not read: a step that changes nothing ends below, and one that
  // changes something makes a new newest version, the agent's own.
  replica->set_context(s.invocation_context());
  VESK_ASSIGN_OR_RETURN(const AgentView view, instruction_view(s, place));
  const vesk_actions::ActionRegistry registry = build_action_registry();

  // 5. The action as the replica offers it now.
  const std::vector<vesk_actions::Resource>& resources = replica->catalogue_resources(view);
  const std::vector<vesk_actions::ActionOpening> openings = vesk_actions::door::survey(resources);
  auto opening = std::find_if(openings.begin(), openings.end(), [&](const vesk_actions::ActionOpening& o) {
    return o.resource_id == resource_id && o.action_id == action_id;
  });
  if (opening == openings.end()) return StepEnd::failed(std::string(kNoLongerNamed));

  // 6. Permission; 7. confirmation.
  if (!check_action_permission(s.options().permissions, *opening)) return StepEnd::failed(std::string(kNoLongerNamed));
  if (!(step.confirmation == opening->contract.confirmation))
    return StepEnd::failed(std::string(kNeedsConfirmationSentence));

  // Nothing of a step may land only on the paragraph the run removes.
  if (is_document) {
    auto action = document_action_of(resources, resource_id, action_id, arguments);
    if (action && acts_on_instruction(*action, place.instruction)) {
      vesk::log::warn(kTarget, "the step would only act on the instruction's own paragraph",
                      {{"id", step.qualified_id}});
      return StepEnd::failed(std::string(kNothingAbove));
    }
  }

  // 8. Invoke.
  auto invoked = step.confirmation.needs_confirmation()
                     ? replica->invoke_action_confirmed(view, resource_id, action_id, arguments, registry)
                     : replica->invoke_action(view, resource_id, action_id, arguments, registry);
  if (!invoked) {
    // 9.
    const std::string why = invoked.error().display();
    vesk::log::warn(kTarget, "refused: " + why, {{"id", step.qualified_id}});
    return StepEnd::failed(could_not(why));
  }
  if (!*invoked) {
    // 10.
    vesk::log::warn(kTarget, "the operation changed nothing", {{"id", step.qualified_id}});
    // A view or a navigation only changes what a window shows; the agent's
    // copy has none, so the reply says that nothing was shown.
    if (opening->contract.permission == vesk_actions::Permission::Read &&
        opening->contract.risk == vesk_actions::Risk::None)
      return StepEnd::failed(shown_nowhere(opening->action_label));
    return StepEnd::failed(std::string(kChangedNothing));
  }

  // 11. The change to whoever holds the document.
  if (is_document) {
    s.room().send(messages::incremental_changes(std::move(**invoked)));
  } else {
    s.room().send_to_route(Route{std::string(replica->adapter->package_id), std::nullopt, s.options().workspace},
                           messages::incremental_changes(std::move(**invoked)));
  }
  if (std::optional<vesk::Error> lost = s.undelivered()) return std::move(*lost);
  vesk::log::info(kTarget, "performed a discovered operation", {{"id", step.qualified_id}});

  // 12. The run step; 13. the pace.
  if (std::optional<std::string> entry_after = replica->own_change_entry_id())
    s.push_run_step(std::string(replica->adapter->package_id), s.options().record.value_or(""), opening->action_label,
                    *entry_after);
  VESK_TRY(s.pause(s.options().pace));
  if (std::optional<vesk::Error> lost = s.undelivered()) return std::move(*lost);

  // 14. What a following step may consume.
  PreviousResult result;
  result.output.value = vesk::json::Value();
  result.text = replica->adapter->content_to_open(view, replica->document);
  return StepEnd::done(std::move(result));
}

// Through the action host that offers it.
vesk::Result<StepEnd> brokered_step(Session& s, const BoundStep& step, const ActionOffer& offer,
                                    const vesk::json::Value& arguments) {
  VESK_ASSIGN_OR_RETURN(StepOutcome outcome,
                        s.run_brokered_step(step.qualified_id, offer, arguments, step.confirmation));
  return StepEnd::of(std::move(outcome));
}

vesk::Result<StepEnd> action_step(Session& s, const BoundStep& step, const std::optional<PreviousResult>& previous,
                                  const Place& place) {
  // 1. What the previous step produced, when this one consumes it.
  auto arguments = bind_previous_content(step.consumes_content, step.arguments, previous);
  if (!arguments) return StepEnd::failed(could_not(arguments.error()));

  // 2. The same action with the same arguments runs once per plan.
  const std::string key = dedupe_key(step);
  if (s.done_in_plan(key)) {
    vesk::log::info(kTarget, "skipped a step the plan repeats", {{"id", step.qualified_id}});
    return StepEnd::done();
  }

  // 3. An action host that offers it, looked for again after a refresh.
  std::optional<std::pair<std::string, std::string>> pair;
  if (!step.qualified_id.starts_with("broker:")) pair = parse_broker_action_id(step.qualified_id);
  std::optional<ActionOffer> offer =
      find_brokered_offer(s.catalogue().entries, s.options().permissions, step.qualified_id, pair);
  if (!offer) {
    VESK_TRY(s.fetch_catalogue());
    offer = find_brokered_offer(s.catalogue().entries, s.options().permissions, step.qualified_id, pair);
  }

  // 4. Locally, or through the host.
  StepEnd outcome;
  if (offer) {
    VESK_ASSIGN_OR_RETURN(outcome, brokered_step(s, step, *offer, *arguments));
  } else {
    VESK_ASSIGN_OR_RETURN(outcome, local_catalogue_step(s, step, *arguments, place));
  }

  // 5.
  if (!outcome.failure) s.note_done_in_plan(key);
  return outcome;
}

vesk::Result<StepEnd> carry_out_step(Session& s, const BoundStep& step, const Reading& reading, const Place& place,
                                     const std::optional<PreviousResult>& previous) {
  switch (step.kind) {
    case BoundStep::Kind::Caption: return caption_step(s, reading.blocks());
    case BoundStep::Kind::Heading: return heading_step(s, reading.blocks(), *reading.instruction, step.title_only);
    case BoundStep::Kind::Table: return table_step(s, reading.blocks(), *reading.instruction);
    case BoundStep::Kind::Deferred: return StepEnd::failed(fmt::format("I can't \"{}\".", step.text));
    case BoundStep::Kind::Action: return action_step(s, step, previous, place);
  }
  return vesk::Error("unknown step kind");
}

}  // namespace

// ---- the plan ----

vesk::Result<bool> Session::execute_plan(const std::string& block_id, const std::vector<BoundStep>& steps,
                                         const std::optional<std::string>& instruction_text) {
  // 1. A fresh dedupe set; 2. the run's context on the document.
  dedupe_.clear();
  if (document_) document_->set_context(invocation_context());

  // 3. The document must be readable. What the agent read in the
  // instruction's paragraph (else what it holds now) is all the run may take
  // away from there; people may have written more since.
  VESK_TRY(take_in_arrived_edits(*this));
  if (!document_) return vesk::Error("no document");
  VESK_ASSIGN_OR_RETURN(Reading start, read_document(*document_, block_id));
  std::optional<std::string> read = instruction_text;
  if (!read && start.instruction) read = start.tree->body[*start.instruction].text;

  // A decision made on a text the paragraph no longer holds (somebody went
  // on writing while the agent decided) answers what nobody asks any more:
  // nothing is done, and the paragraph is read again once it rests.
  if (instruction_text && start.instruction) {
    const std::string& now = start.tree->body[*start.instruction].text;
    if (now != *instruction_text) {
      vesk::log::info(kTarget, "the paragraph changed while the agent decided; it is read again once it rests",
                      {{"block", block_id}});
      read_again_later(block_id, now);
      record_run();
      return false;
    }
  }

  // Refused whole: something the agent cannot do, before anything that could
  // make it possible (opening an application).
  for (const BoundStep& step : steps) {
    if (is_app_open_id(step)) break;
    if (step.kind != BoundStep::Kind::Deferred) continue;
    vesk::log::warn(kTarget, "refused a sequence whole; nothing was touched",
                    {{"what", step.text}, {"steps", steps.size()}});
    reply(*this, block_id, fmt::format("I can't \"{}\", so I haven't done any of it.", step.text), read);
    record_run();
    return true;
  }

  // Nothing to do is answered too: removing the paragraph would read as
  // "done" and lose what the person wrote.
  if (steps.empty()) {
    vesk::log::info(kTarget, "the instruction asks for nothing the agent can do", {{"block", block_id}});
    reply(*this, block_id, kNothingToDo, read);
    record_run();
    return true;
  }

  std::optional<PreviousResult> previous;
  Place place{block_id, block_id, std::nullopt};
  // The body's ids at the heads they were listed at: listed again only when
  // the document changed, so that steps that change nothing cost nothing more.
  std::vector<crdt::ChangeHash> listed_at;
  std::vector<std::string> listed;
  for (const BoundStep& step : steps) {
    // 1. Every step sees what the steps before it did, and what people wrote
    // meanwhile; 2. the paragraph may be gone.
    VESK_TRY(take_in_arrived_edits(*this));
    if (!document_) return vesk::Error("no document");
    VESK_ASSIGN_OR_RETURN(Reading reading, read_document(*document_, block_id));
    if (!reading.instruction) break;
    place.above = reading.block_above();
    if (listed_at.empty() || document_->document.heads() != listed_at) {
      listed_at = document_->document.heads();
      listed = reading.ids();
    }
    // 3.
    VESK_ASSIGN_OR_RETURN(StepEnd outcome, carry_out_step(*this, step, reading, place, previous));
    if (std::optional<vesk::Error> lost = undelivered()) return std::move(*lost);
    if (outcome.failure) {
      reply(*this, block_id, *outcome.failure, read);
      record_run();
      return true;
    }
    // 4. The next step inserts below what this one inserted.
    previous = std::move(outcome.result);
    if (!document_) return vesk::Error("no document");
    if (document_->document.heads() != listed_at) {
      VESK_ASSIGN_OR_RETURN(Reading after, read_document(*document_, block_id));
      if (auto inserted = last_inserted(after, listed)) place.anchor = *inserted;
      listed_at = document_->document.heads();
      listed = after.ids();
    }
  }

  // The end: a plan carried out to its last step removes the instruction.
  VESK_TRY(take_in_arrived_edits(*this));
  if (!document_) return vesk::Error("no document");
  VESK_ASSIGN_OR_RETURN(Reading reading, read_document(*document_, block_id));
  if (reading.instruction) {
    StepEnd removed = StepEnd::done();
    if (read) {
      VESK_ASSIGN_OR_RETURN(removed, remove_instruction(*this, block_id, *read, reading));
    } else {
      removed = local_step(*this, block_id, WordProcessorAction{WordProcessorAction::RemoveBlocks{{block_id}}});
    }
    if (std::optional<vesk::Error> lost = undelivered()) return std::move(*lost);
    if (removed.failure) reply(*this, block_id, *removed.failure, read);
  }
  record_run();
  if (std::optional<vesk::Error> lost = undelivered()) return std::move(*lost);
  return true;
}

}  // namespace vesk_agent
