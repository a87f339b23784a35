/*
 * Decides which changes a held document accepts, and makes peers' texts fit for a terminal.
 * Holding::take runs all its checks before it touches the document: decoding, wholeness, then the
 * owner of each new change's actor; new actors are recorded once the load has succeeded.
 * RefusalLines cleans each line with one_line and limits how many are printed through counters
 * that the whole room shares by way of refusal_lines.
 */
#include "tools/vesk-room/holding.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <set>

#include "runtime/crdt/whole_batch.hpp"

namespace vesk_room {

namespace {

constexpr size_t kLinesPerWindow = 10;
constexpr vesk::Duration kWindow = std::chrono::seconds(60);

// A short, printable name of an actor for a refusal line.
std::string actor_shown(const std::string& bytes) {
  // The limit applies before escaping, so the shown name can be longer: 64 escape bytes become 256
  // characters of "\x1b".
  constexpr size_t kMax = 64;
  return one_line(bytes.size() <= kMax ? bytes : bytes.substr(0, kMax) + "...");
}

}  // namespace

std::string Holding::owner_of(const std::string& actor) const {
  // The map is asked first, because an actor recorded there has changes in the document too and
  // would otherwise be put down to the holder.
  auto it = owners_.find(actor);
  if (it != owners_.end()) return it->second;
  // Held before anybody sent anything: the holder's own.
  return doc_.changes_of(crdt::ActorId(actor)) ? std::string(kHolder) : std::string();
}

vesk::Status Holding::take(const vesk_collab::DocumentData& data, std::string_view from, size_t max_frame_bytes) {
  auto batch = crdt::ChangeBatch::decode(crdt::ByteView(data.bytes.data(), data.bytes.size()),
                                         crdt::LoadLimits::for_frame(max_frame_bytes));
  if (!batch) return std::move(batch).error();
  if (std::optional<std::string> why = crdt::why_not_whole(doc_, *batch))
    return vesk::Error("none of the changes were taken: " + *why);
  // The actors of the changes new here: each must be the sender's, or nobody's yet.
  const std::vector<crdt::ChangeHash> hashes = batch->hashes();
  const std::vector<crdt::ChangeBatch::Author> authors = batch->authors();
  std::set<std::string> fresh;
  for (size_t i = 0; i < hashes.size(); ++i) {
    // Changes already held are skipped whoever wrote them, so a participant may send a snapshot
    // that includes other people's work. Only what is new here has to be under its own actors.
    if (doc_.change_by_hash(hashes[i])) continue;
    const std::string& actor = authors[i].actor.bytes();
    const std::string owner = owner_of(actor);
    if (owner.empty()) {
      fresh.insert(actor);
    } else if (owner != from) {
      return vesk::Error(fmt::format("none of the changes were taken: one is written under the actor \"{}\", which {} "
                                     "writes under",
                                     actor_shown(actor), one_line(owner)));
    }
  }
  VESK_TRY(doc_.load_incremental(std::move(batch).value()));
  // Nothing waits after a whole batch; should anything, it is not kept (every
  // later load would walk it again).
  if (doc_.waiting_changes()) doc_.drop_waiting();
  // Done last, so that a refused batch claims no actor for its sender.
  for (const std::string& actor : fresh) owners_.emplace(actor, std::string(from));
  return vesk::ok();
}

std::string escape_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      out += '\n';
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      // U+0080 to U+009F: the C1 controls, which some terminals obey too.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(s[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string one_line(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return escape_controls(out);
}

std::string RefusalLines::take(const std::string& line) {
  const vesk::Instant now = vesk::clock().now();
  std::string out;
  // A window opens with a refusal, not on the clock's minute. Of 25 refusals within 60 seconds,
  // ten are printed, the 11th gives the notice below and the rest give nothing. The first one
  // after that reports 15 more, then prints its own line.
  if (!started_ || vesk::since(now, window_start_) >= kWindow) {
    if (unprinted_)
      out += fmt::format("vesk-room: refused {} more of peers' frames than were printed one by one\n", unprinted_);
    started_ = true;
    window_start_ = now;
    in_window_ = 0;
    unprinted_ = 0;
  }
  if (in_window_ < kLinesPerWindow) {
    ++in_window_;
    return out + one_line(line) + "\n";
  }
  if (unprinted_++ == 0)
    out += "vesk-room: peers' frames are refused faster than they should be printed: the next ones are counted, not "
           "printed one by one\n";
  return out;
}

void RefusalLines::print(const std::string& line) {
  const std::string out = take(line);
  if (out.empty()) return;
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

RefusalLines& refusal_lines() {
  static RefusalLines lines;
  return lines;
}

}  // namespace vesk_room
