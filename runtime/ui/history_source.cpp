/*
 * Appends agent runs to a list under one root key of the document, reads them back, and converts
 * between change hashes and history entry ids. Writing stops at the first failed operation, after
 * which record_run_with_details decides whether the open transaction is rolled back. Reading is
 * tolerant instead: each conflicting list is walked, and values of the wrong shape are skipped or
 * replaced by defaults. The key strings are spelled out separately in write_run and read_run, so a
 * key renamed on one side only would read back as missing.
 */
#include "runtime/ui/history_source.hpp"

#include "runtime/base/clock.hpp"
#include "runtime/base/uuid.hpp"

namespace vesk_ui::history_source {

namespace {

constexpr uint64_t kFormatVersion = 1;

vesk::Status put_text(crdt::Document& doc, const crdt::ObjId& map, std::string_view key, std::string_view text) {
  return doc.put(map, key, crdt::Scalar(std::string(text)));
}

// Writes one run map field by field. A failure returns at once and leaves the operations already
// made in the open transaction, so the caller has to deal with the partial run.
vesk::Status write_run(crdt::Document& doc, const std::string& run_id, std::string_view title,
                       std::string_view actor_hex, const std::optional<std::string>& assigned_by,
                       std::string_view request, std::string_view status, std::span<const RunStep> steps) {
  crdt::ObjId list;
  VESK_ASSIGN_OR_RETURN(auto existing, doc.get(crdt::ROOT, kRunsKey));
  // A value under the key that is not a list counts as absent, and the branch below then puts a
  // new list there.
  const crdt::ObjId* found = existing ? existing->object_of(crdt::ObjType::List) : nullptr;
  if (found) {
    list = *found;
  } else {
    VESK_ASSIGN_OR_RETURN(list, doc.put_object(crdt::ROOT, kRunsKey, crdt::ObjType::List));
  }
  // Inserting at the current length makes this an append, so the runs already in the list keep
  // their order.
  VESK_ASSIGN_OR_RETURN(uint64_t at, doc.length(list));
  VESK_ASSIGN_OR_RETURN(crdt::ObjId run, doc.insert_object(list, at, crdt::ObjType::Map));
  VESK_TRY(doc.put(run, "v", crdt::Scalar(kFormatVersion)));
  VESK_TRY(put_text(doc, run, "id", run_id));
  VESK_TRY(put_text(doc, run, "title", title));
  VESK_TRY(put_text(doc, run, "request", request));
  VESK_TRY(put_text(doc, run, "actor", actor_hex));
  // The key is left out when nobody assigned the run, so read_run gives back nullopt rather than
  // an empty string.
  if (assigned_by) VESK_TRY(put_text(doc, run, "assigned_by", *assigned_by));
  VESK_TRY(put_text(doc, run, "status", status));
  VESK_TRY(doc.put(run, "recorded_at", crdt::Scalar(crdt::Timestamp{vesk::clock().wall_millis()})));
  VESK_ASSIGN_OR_RETURN(crdt::ObjId step_list, doc.put_object(run, "steps", crdt::ObjType::List));
  // step_list was just created empty, so index i is its end on each pass and the steps keep the
  // order of the span.
  for (size_t i = 0; i < steps.size(); ++i) {
    const RunStep& s = steps[i];
    VESK_ASSIGN_OR_RETURN(crdt::ObjId step, doc.insert_object(step_list, i, crdt::ObjType::Map));
    VESK_TRY(put_text(doc, step, "application", s.application));
    VESK_TRY(put_text(doc, step, "record", s.record));
    VESK_TRY(put_text(doc, step, "description", s.description));
    VESK_TRY(put_text(doc, step, "entry_id", s.entry_id));
    VESK_TRY(put_text(doc, step, "view_entry_id", s.view_entry_id));
  }
  return vesk::ok();
}

// A failed read, a missing key and a value that is not a string all give nullopt. Callers cannot
// tell these cases apart.
std::optional<std::string> read_text(const crdt::Document& doc, const crdt::ObjId& map, std::string_view key) {
  auto v = doc.get(map, key);
  if (!v || !*v) return std::nullopt;
  const std::string* s = (*v)->str();
  if (!s) return std::nullopt;
  return *s;
}

// Only "id" is required. Another missing text becomes "", except assigned_by, which stays nullopt,
// and a missing or mistyped recorded_at leaves 0.
std::optional<RunRecord> read_run(const crdt::Document& doc, const crdt::ObjId& run) {
  RunRecord r;
  auto id = read_text(doc, run, "id");
  if (!id) return std::nullopt;
  r.id = *id;
  r.title = read_text(doc, run, "title").value_or("");
  r.request = read_text(doc, run, "request").value_or("");
  r.actor = read_text(doc, run, "actor").value_or("");
  r.assigned_by = read_text(doc, run, "assigned_by");
  r.status = read_text(doc, run, "status").value_or("");
  if (auto at = doc.get(run, "recorded_at"); at && *at) {
    if (const crdt::Scalar* s = (*at)->scalar())
      if (const auto* ts = std::get_if<crdt::Timestamp>(s)) r.recorded_at_millis = ts->millis;
  }
  // A run whose steps are missing or unreadable is still returned, with an empty step vector.
  // Items that are not maps are passed over one by one.
  auto steps = doc.get(run, "steps");
  if (steps && *steps) {
    if (const crdt::ObjId* list = (*steps)->object_of(crdt::ObjType::List)) {
      auto items = doc.list_items(*list);
      if (items) {
        for (const auto& item : *items) {
          const crdt::ObjId* step = item.object_of(crdt::ObjType::Map);
          if (!step) continue;
          r.steps.push_back(
              RunStep{read_text(doc, *step, "application").value_or(""), read_text(doc, *step, "record").value_or(""),
                      read_text(doc, *step, "description").value_or(""), read_text(doc, *step, "entry_id").value_or(""),
                      read_text(doc, *step, "view_entry_id").value_or("")});
        }
      }
    }
  }
  return r;
}

}  // namespace

std::string entry_id_from_hash(const crdt::ChangeHash& hash) { return std::string(kEntryIdPrefix) + hash.to_hex(); }

std::optional<crdt::ChangeHash> hash_from_entry_id(std::string_view entry_id) {
  // On an id shorter than the prefix, substr gives the shorter text, which fails the comparison.
  // Past this line the second substr starts within the string.
  if (entry_id.substr(0, kEntryIdPrefix.size()) != kEntryIdPrefix) return std::nullopt;
  std::string_view hex = entry_id.substr(kEntryIdPrefix.size());
  if (hex.size() != 64) return std::nullopt;
  // Upper-case digits are refused, so a hash has just one accepted entry id, the spelling
  // described for entry_id_from_hash.
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return crdt::ChangeHash::from_hex(hex);
}

namespace runs {

std::optional<std::string> record_run_with_details(crdt::Document& doc, std::string_view title,
                                                   std::string_view actor_hex, std::optional<std::string> assigned_by,
                                                   std::string_view request, std::string_view status,
                                                   std::span<const RunStep> steps) {
  if (steps.empty()) return std::nullopt;
  // Taken before write_run adds operations of its own. A nonzero count means the caller already
  // has edits in the open transaction, and a rollback on failure would put those at risk.
  size_t pending_before = doc.pending_ops();
  std::string run_id = "run:" + vesk::Uuid::new_v4().simple();
  if (!write_run(doc, run_id, title, actor_hex, assigned_by, request, status, steps)) {
    // A half-written record must not go out with the caller's next commit.
    if (pending_before == 0) doc.rollback();
    return std::nullopt;
  }
  return run_id;
}

std::vector<RunRecord> read_runs(const crdt::Document& doc) {
  std::vector<RunRecord> out;
  // Asks for all conflicting values of the key, where write_run uses the single value from get.
  // Runs appended to a losing list therefore stay visible.
  auto lists = doc.get_all(crdt::ROOT, kRunsKey);
  if (!lists) return out;
  for (const auto& v : *lists) {
    const crdt::ObjId* list = v.object_of(crdt::ObjType::List);
    if (!list) continue;
    auto items = doc.list_items(*list);
    if (!items) continue;
    for (const auto& item : *items) {
      const crdt::ObjId* run = item.object_of(crdt::ObjType::Map);
      if (!run) continue;
      if (auto r = read_run(doc, *run)) out.push_back(std::move(*r));
    }
  }
  return out;
}

}  // namespace runs

}  // namespace vesk_ui::history_source
