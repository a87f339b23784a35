/*
 * Turns the message maps of a chat document into ChatMessage values and writes new messages,
 * edits, deletions, reactions and pins back. Messages live as maps in lists reached by the root
 * map "messages" and then the channel, and the readers walk such a list and put a default where a
 * field is missing. A post is checked first against its own limits, then through OtherMessages for
 * a taken id and for a parent that is itself a reply, and only then written at the end of the
 * list. MessageIds answers the id question from hashes kept between updates, so it must be updated
 * before it is asked. A change that is refused or has no target returns success and leaves
 * messages as they were, so an ok status does not prove a write.
 */
#include "apps/chat/messages.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "apps/chat/layout.hpp"
#include "apps/chat/slots.hpp"
#include "apps/chat/work_store.hpp"
#include "runtime/base/text.hpp"
#include "runtime/ui/doc.hpp"

namespace chat {

namespace {

constexpr size_t kMaxIdBytes = 128;
constexpr size_t kMaxAttachmentNameBytes = 255;
constexpr size_t kBlobHexDigits = 64;
constexpr uint32_t kMaxSide = 16384;
// 32 shifted left by 20 is 33,554,432 bytes. The shift is done in 64 bits, the type of the sizes
// compared with it.
constexpr uint64_t kMaxAttachmentBytes = uint64_t{32} << 20;

// An absent string and an empty one come out the same. The code below leans on this: an empty
// "parent", "emoji", "user" or "reference" is handled as if it had not been written.
std::string text_or_empty(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key) {
  return string_cell(doc, obj, key).value_or(std::string());
}

// Keeps the low 32 bits rather than clamping, so a stored 4294967297 reads as 1.
uint32_t low_32(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key) {
  return static_cast<uint32_t>(static_cast<uint64_t>(doc_get_number(doc, obj, key).value_or(0)));
}

// Clamps instead of casting: a stored -1 reads as 0, where a plain cast would give
// 18446744073709551615.
uint64_t non_negative(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key) {
  int64_t n = doc_get_number(doc, obj, key).value_or(0);
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

// The map elements of a list, with their indices in it.
template <class F>
void for_each_map_element(const crdt::Document& doc, const crdt::ObjId& list, F&& f) {
  auto items = doc.list_items(list);
  // A list that cannot be read is walked as if it were empty; callers get no sign of the failure.
  if (!items) return;
  // The index counts elements of every kind, not just maps: in a list holding a string and then a
  // map, the map is given index 1. Callers pass it to delete_at, so it has to be the position in
  // the whole list.
  for (uint64_t i = 0; i < items->size(); ++i)
    if (const crdt::ObjId* m = (*items)[i].object_of(crdt::ObjType::Map)) {
      // A false from `f` ends the walk, which is how the searches stop at their first match.
      if (!f(i, *m)) return;
    }
}

}  // namespace

// Only looks, and creates nothing: a channel with no message list yet gives none, whether or not
// the channel itself exists.
std::optional<crdt::ObjId> channel_messages(const crdt::Document& doc, std::string_view channel) {
  auto messages = child_map(doc, crdt::ROOT, "messages");
  if (!messages) return std::nullopt;
  return child_list(doc, *messages, channel);
}

namespace {

// Compares with ASCII ranges and so does not depend on the locale; a byte of a multi-byte UTF-8
// character is refused.
bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Covers the control characters below the space, tab and newline among them, then DELETE and the
// block U+0080 to U+009F.
bool is_chat_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The limit counts bytes, not characters: 128 two-byte letters make 256 bytes and are refused.
bool name_ok(std::string_view name) {
  if (name.empty() || name.size() > kMaxAttachmentNameBytes) return false;
  // The loop has no step of its own; next_char moves `i` past the character it decodes. Testing
  // whole characters matters, since a byte from 0x80 to 0x9F may be part of an ordinary letter.
  for (size_t i = 0; i < name.size();)
    if (is_chat_control(vesk::text::next_char(name, i))) return false;
  return true;
}

bool blob_ok(std::string_view blob) {
  return blob.size() == kBlobHexDigits && std::all_of(blob.begin(), blob.end(), is_hex_digit);
}

bool attachment_ok(const Attachment& a) {
  if (!name_ok(a.name()) || !blob_ok(a.blob())) return false;
  // An image needs both sides from 1 to 16384, but carries no size to check.
  if (const auto* image = std::get_if<Attachment::Image>(&a.v))
    return image->w >= 1 && image->w <= kMaxSide && image->h >= 1 && image->h <= kMaxSide;
  // Unlike an image, a video may have a width or height of 0; only the upper bound is tested. Its
  // size must still be at least 1 byte.
  if (const auto* video = std::get_if<Attachment::Video>(&a.v))
    return video->size >= 1 && video->size <= kMaxAttachmentBytes && video->w <= kMaxSide && video->h <= kMaxSide;
  // The two other kinds have returned by now, so std::get finds a File. A new alternative in the
  // variant would need its own branch above, or this line would throw.
  const auto& file = std::get<Attachment::File>(a.v);
  return file.size >= 1 && file.size <= kMaxAttachmentBytes;
}

// A UTF-8 continuation byte has 10 as its top bits, so an offset that lands on one is inside a
// character. In "é", two bytes long, 0 and 2 are boundaries and 1 is not. `at` must not exceed the
// text's size; the end is tested first because there is no byte to read there.
bool on_char_boundary(std::string_view text, uint64_t at) {
  return at == 0 || at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// A mention stays inside the text and starts and ends between characters.
bool mention_fits(std::string_view text, const Mention& m) {
  // Written as a subtraction because start + len could wrap: with start 4 and len
  // 18446744073709551615 the sum is 3 and would seem to fit. The first test keeps the subtraction
  // itself from wrapping. In a text of 10 bytes, start 4 allows a len of up to 6.
  if (m.start > text.size() || m.len > text.size() - m.start) return false;
  return on_char_boundary(text, m.start) && on_char_boundary(text, m.start + m.len);
}

// A popular message gathers a reaction from nearly everyone, so the groups and
// each group's users are looked up by hash, not searched for.
std::vector<Reaction> read_reactions(const crdt::Document& doc, const crdt::ObjId& message) {
  std::vector<Reaction> groups;
  auto list = child_list(doc, message, "reactions");
  if (!list) return groups;
  std::unordered_map<std::string, size_t> group_of;   // emoji -> index in groups
  // Runs parallel to `groups`: the index kept in `group_of` is good for both, so an entry must be
  // added to the two together.
  std::vector<std::unordered_set<std::string>> seen;  // each group's users
  for_each_map_element(doc, *list, [&](uint64_t, const crdt::ObjId& r) {
    std::string emoji = text_or_empty(doc, r, "emoji");
    // A reaction without an emoji is passed over, and true goes on to the next one.
    if (emoji.empty()) return true;
    std::string user = text_or_empty(doc, r, "user");
    // groups.size() is the index the new group is about to get; for an emoji already known,
    // try_emplace leaves the old index in place. The map copies its key, so `emoji` can still be
    // moved from below.
    auto [at, added] = group_of.try_emplace(emoji, groups.size());
    if (added) {
      // Copies `user`, so this has to come before the next line moves it away.
      seen.push_back({user});
      groups.push_back(Reaction{std::move(emoji), {std::move(user)}});
    } else if (seen[at->second].insert(user).second) {
      // Reached only for a user new to the group, so the same emoji and user twice in the list
      // count once.
      groups[at->second].users.push_back(std::move(user));
    }
    return true;
  });
  // Most users first, equal counts by the emoji's bytes. No two groups share an emoji, so the
  // order of groups does not depend on the order of the list. Users inside a group stay in the
  // order they first appear.
  std::stable_sort(groups.begin(), groups.end(), [](const Reaction& a, const Reaction& b) {
    if (a.users.size() != b.users.size()) return a.users.size() > b.users.size();
    return a.emoji < b.emoji;
  });
  return groups;
}

// The records of the message's list `key`, each map element read by `read`;
// one it reads as none is passed over.
template <class T, class Read>
std::vector<T> read_records(const crdt::Document& doc, const crdt::ObjId& message, std::string_view key, Read read) {
  std::vector<T> out;
  auto list = child_list(doc, message, key);
  if (!list) return out;
  for_each_map_element(doc, *list, [&](uint64_t, const crdt::ObjId& e) {
    if (std::optional<T> record = read(e)) out.push_back(std::move(*record));
    return true;
  });
  return out;
}

// A mention that names no user is dropped. Start and length are given as stored, apart from
// negatives read as 0; it is the writing side that fits them to the text.
std::vector<Mention> read_mentions(const crdt::Document& doc, const crdt::ObjId& message) {
  return read_records<Mention>(doc, message, "mentions", [&](const crdt::ObjId& m) -> std::optional<Mention> {
    std::string user = text_or_empty(doc, m, "user");
    if (user.empty()) return std::nullopt;
    return Mention{std::move(user), non_negative(doc, m, "start"), non_negative(doc, m, "len"),
                   bool_cell(doc, m, "agent").value_or(false)};
  });
}

// No entry is dropped here: one lacking its text or time is kept with an empty text or a time of
// 0.
std::vector<MessageEdit> read_history(const crdt::Document& doc, const crdt::ObjId& message) {
  return read_records<MessageEdit>(doc, message, "history", [&](const crdt::ObjId& e) {
    return std::optional(MessageEdit{text_or_empty(doc, e, "text"), doc_get_number(doc, e, "ts").value_or(0)});
  });
}

std::optional<Attachment> read_attachment(const crdt::Document& doc, const crdt::ObjId& message) {
  auto a = child_map(doc, message, "attachment");
  if (!a) return std::nullopt;
  // Older documents name the content "path".
  std::string blob = text_or_empty(doc, *a, "blob");
  if (blob.empty()) blob = text_or_empty(doc, *a, "path");
  std::string name = text_or_empty(doc, *a, "name");
  std::string kind = text_or_empty(doc, *a, "kind");
  auto size = static_cast<uint64_t>(doc_get_number(doc, *a, "size").value_or(0));
  if (kind == "image")
    return Attachment{Attachment::Image{std::move(name), std::move(blob), low_32(doc, *a, "w"), low_32(doc, *a, "h")}};
  if (kind == "video")
    return Attachment{
        Attachment::Video{std::move(name), std::move(blob), low_32(doc, *a, "w"), low_32(doc, *a, "h"), size}};
  if (kind == "file") return Attachment{Attachment::File{std::move(name), std::move(blob), size}};
  // An unknown or missing kind reads as no attachment, and the rest of the message is still read.
  return std::nullopt;
}

// Text that does not parse is treated like no reference at all, so it does not stop the message
// from being read.
std::optional<ResourceRef> read_reference(const crdt::Document& doc, const crdt::ObjId& message) {
  std::string text = text_or_empty(doc, message, "reference");
  if (text.empty()) return std::nullopt;
  auto parsed = ResourceRef::deserialize(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

// Cannot fail: missing cells become empty strings, 0, false or none. The channel is the caller's
// word, since the message map is not asked for it.
ChatMessage read_message(const crdt::Document& doc, const crdt::ObjId& m, std::string_view channel) {
  ChatMessage out;
  out.id = text_or_empty(doc, m, "id");
  out.channel = std::string(channel);
  out.author = text_or_empty(doc, m, "author");
  out.ts = doc_get_number(doc, m, "ts").value_or(0);
  out.text = doc_get_text(doc, m, "text").value_or(std::string());
  out.edited = bool_cell(doc, m, "edited").value_or(false);
  out.pinned = bool_cell(doc, m, "pinned").value_or(false);
  // write_new_message stores an empty "parent" for a top-level message; here it turns back into
  // none.
  if (auto parent = string_cell(doc, m, "parent"); parent && !parent->empty()) out.parent = std::move(*parent);
  out.history = read_history(doc, m);
  out.reactions = read_reactions(doc, m);
  out.mentions = read_mentions(doc, m);
  out.reference = read_reference(doc, m);
  out.attachment = read_attachment(doc, m);
  out.work = read_message_work(doc, m);
  return out;
}

namespace {

// A new map at the end of the list, and a new object under the key: what the
// rest of a message hangs on, so their failure passes on.
vesk::Result<crdt::ObjId> append_map(crdt::Document& doc, const crdt::ObjId& list) {
  // The current length is the index just past the last element, so inserting there appends.
  VESK_ASSIGN_OR_RETURN(uint64_t length, doc.length(list));
  return doc.insert_object(list, length, crdt::ObjType::Map);
}

vesk::Status write_attachment(crdt::Document& doc, const crdt::ObjId& message, const Attachment& a) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId m, doc.put_object(message, "attachment", crdt::ObjType::Map));
  // Indexed by the variant's alternative, so the order must follow that of Attachment's types. The
  // words are also the ones read_attachment compares with; changing one here alone would make new
  // attachments read as none.
  static constexpr std::string_view kKinds[] = {"image", "video", "file"};
  VESK_TRY(doc.put(m, "kind", std::string(kKinds[a.v.index()])));
  VESK_TRY(doc.put(m, "name", a.name()));
  VESK_TRY(doc.put(m, "blob", a.blob()));
  // Unsigned values keep their 64 bits as signed integers.
  return std::visit(
      [&](const auto& v) -> vesk::Status {
        using T = std::decay_t<decltype(v)>;
        // A file has no sides and an image no size, so these must be compile-time branches: an
        // ordinary `if` would not compile for the types lacking the members.
        if constexpr (!std::is_same_v<T, Attachment::File>) {
          VESK_TRY(doc.put(m, "w", static_cast<int64_t>(v.w)));
          VESK_TRY(doc.put(m, "h", static_cast<int64_t>(v.h)));
        }
        if constexpr (!std::is_same_v<T, Attachment::Image>) return doc.put(m, "size", static_cast<int64_t>(v.size));
        return {};
      },
      a.v);
}

// The message's text as it stands: its text object's content, or the text a
// plain text scalar holds.
std::string current_text(const crdt::Document& doc, const crdt::ObjId& message) {
  if (auto text = doc_get_text(doc, message, "text")) return std::move(*text);
  return text_or_empty(doc, message, "text");
}

// The checks of a new message but those that look for the channel or for
// other messages.
bool new_message_fields_fit(std::string_view id, size_t text_bytes, const std::optional<Attachment>& attachment) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  if (!std::all_of(id.begin(), id.end(), is_id_byte)) return false;
  if (text_bytes > kMaxMessageTextBytes) return false;
  return !attachment || attachment_ok(*attachment);
}

// Asks the "channels" map, not "messages": a channel nobody has posted to has no list but does
// exist.
bool channel_exists(const crdt::Document& doc, std::string_view channel) {
  auto channels = child_map(doc, crdt::ROOT, "channels");
  return channels && child_map(doc, *channels, channel);
}

// The checks of validate_new_message, the channel's taken as done when
// `channel_known`.
bool new_message_ok(const crdt::Document& doc, std::string_view channel, std::string_view id, size_t text_bytes,
                    const std::optional<std::string>& parent, const std::optional<Attachment>& attachment,
                    OtherMessages& others, bool channel_known) {
  if (!channel_known && !channel_exists(doc, channel)) return false;
  // The message's own fields are tested before the others are asked, as has_id may have to walk
  // every channel.
  if (!new_message_fields_fit(id, text_bytes, attachment) || others.has_id(doc, id)) return false;
  // The answer has three states and only a certain yes refuses the post. A parent that is
  // top-level (false) or not found (none) passes. This keeps threads one level deep: if b replies
  // to a, a new message naming b as parent is refused.
  return !parent || parent->empty() || others.is_reply(doc, channel, *parent) != std::optional<bool>(true);
}

}  // namespace

bool validate_new_message(const crdt::Document& doc, std::string_view channel, std::string_view id, size_t text_bytes,
                          const std::optional<std::string>& parent, const std::optional<Attachment>& attachment,
                          OtherMessages& others) {
  return new_message_ok(doc, channel, id, text_bytes, parent, attachment, others, false);
}

bool validate_new_message(const crdt::Document& doc, std::string_view channel, std::string_view id, size_t text_bytes,
                          const std::optional<std::string>& parent, const std::optional<Attachment>& attachment) {
  // Answers from the document itself, walking it for each question, so it needs no state or update
  // beforehand.
  EveryMessage every;
  return validate_new_message(doc, channel, id, text_bytes, parent, attachment, every);
}

bool EveryMessage::has_id(const crdt::Document& doc, std::string_view id) { return message_id_exists(doc, id); }

// None means the channel holds no such message, which is different from false, a message found to
// be top-level.
std::optional<bool> EveryMessage::is_reply(const crdt::Document& doc, std::string_view channel, std::string_view id) {
  auto found = find_message(doc, channel, id);
  if (!found) return std::nullopt;
  return !text_or_empty(doc, *found, "parent").empty();
}

// Gives the messages in list order; they are not sorted by time.
std::vector<ChatMessage> read_channel_messages(const crdt::Document& doc, std::string_view channel) {
  std::vector<ChatMessage> out;
  auto list = channel_messages(doc, channel);
  if (!list) return out;
  for_each_map_element(doc, *list, [&](uint64_t, const crdt::ObjId& m) {
    out.push_back(read_message(doc, m, channel));
    return true;
  });
  return out;
}

size_t count_top_level_messages(const crdt::Document& doc, std::string_view channel) {
  // Only "parent" decides, so the rest of each message is not read.
  size_t n = 0;
  auto list = channel_messages(doc, channel);
  if (!list) return n;
  for_each_map_element(doc, *list, [&](uint64_t, const crdt::ObjId& m) {
    // Missing and empty parents both count as top-level, in step with read_message. A reply whose
    // parent was deleted still counts as a reply.
    if (text_or_empty(doc, m, "parent").empty()) ++n;
    return true;
  });
  return n;
}

namespace {

// Deeper than the chat's layout: messages / channel / message / "id".
constexpr size_t kIdPathDepth = 8;

// std::hash promises equal results only within one run of the program, so these values must not be
// stored or sent elsewhere.
uint64_t id_hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

}  // namespace

// Starts over from the whole document. Both sets are cleared, as the walk finds again whatever
// `written_` held.
void MessageIds::read_all(const crdt::Document& doc) {
  read_.clear();
  written_.clear();
  auto messages = child_map(doc, crdt::ROOT, "messages");
  // Without a "messages" map an empty result stands in for the keys. If the keys cannot be read,
  // the loop is skipped and `read_` stays empty.
  auto channels = messages ? doc.keys(*messages) : vesk::Result<std::vector<std::string>>(std::vector<std::string>{});
  if (messages && channels) {
    for (const auto& channel : *channels) {
      auto list = child_list(doc, *messages, channel);
      if (!list) continue;
      for_each_map_element(doc, *list, [&](uint64_t, const crdt::ObjId& m) {
        read_.push_back(id_hash(text_or_empty(doc, m, "id")));
        return true;
      });
    }
  }
  // contains uses a binary search, which needs sorted hashes. Repeated ones do no harm and are
  // left in.
  std::sort(read_.begin(), read_.end());
}

// Adds the ids written since the mark, or reads everything when there is no mark or the document
// cannot tell. Hashes of deleted messages are not taken out; contains allows for them by checking
// a hit in the document.
void MessageIds::update(const crdt::Document& doc) {
  std::optional<std::vector<crdt::Touched>> touched;
  if (mark_) touched = doc.touched_since(*mark_);
  if (!touched) {
    read_all(doc);
  } else {
    for (const crdt::Touched& t : *touched) {
      // Writing a message puts its "id" as a key of its own, so new messages show up here. Other
      // keys are skipped before the costlier path lookup.
      if (t.key != "id") continue;
      auto at = doc.path_of(t, kIdPathDepth);
      if (!at || !*at) continue;
      const crdt::KeyPath& keys = **at;
      // Accepts just the path of a message's id: "messages", the channel's key, a list position
      // (which has no key), then "id". An "id" elsewhere, such as one inside an object nested in a
      // message, has a different path.
      if (keys.size() == 4 && keys[0] == "messages" && keys[1] && !keys[2])
        written_.insert(id_hash(text_or_empty(doc, t.obj, "id")));
    }
  }
  // Set after the changes are taken in, so the next update asks only for what follows.
  mark_ = doc.state_mark();
}

// Call update with the same document first: an id written since then is in neither set and would
// be reported as absent.
bool MessageIds::contains(const crdt::Document& doc, std::string_view id) const {
  const uint64_t h = id_hash(id);
  // A miss here is final, which spares most new ids the walk through the document. A hit is only a
  // hint, since two ids can share a hash or the message may be gone, so the document decides.
  if (!std::binary_search(read_.begin(), read_.end(), h) && !written_.contains(h)) return false;
  return message_id_exists(doc, id);
}

// Searches the lists of all channels, as an id must be unique across the document and not just in
// its channel.
bool message_id_exists(const crdt::Document& doc, std::string_view id) {
  auto messages = child_map(doc, crdt::ROOT, "messages");
  if (!messages) return false;
  auto channels = doc.keys(*messages);
  if (!channels) return false;
  bool found = false;
  for (const auto& channel : *channels) {
    auto list = child_list(doc, *messages, channel);
    if (!list) continue;
    for_each_map_element(doc, *list, [&](uint64_t, const crdt::ObjId& m) {
      found = text_or_empty(doc, m, "id") == id;
      return !found;
    });
    // The false returned inside the walk ends that one list only; this ends the loop over the
    // channels.
    if (found) return true;
  }
  return false;
}

// Inserting the same id again changes nothing, so a repeated call is harmless. The limits of
// validate_new_message are not applied here.
vesk::Status insert_message(crdt::Document& doc, std::string_view channel, std::string_view id,
                            const ChatMessage& message) {
  if (message_id_exists(doc, id)) return {};
  return insert_new_message(doc, channel, id, message);
}

namespace {

// The message map at the end of the channel's list, and what is in it.
vesk::Status write_new_message(crdt::Document& doc, const crdt::ObjId& list, std::string_view id,
                               const ChatMessage& message);

}  // namespace

// Does not look for the id; the caller must know it is new, as insert_message does by checking
// first.
vesk::Status insert_new_message(crdt::Document& doc, std::string_view channel, std::string_view id,
                                const ChatMessage& message) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> list,
                        object_path(doc, crdt::ROOT, {"messages", channel}, crdt::ObjType::List, "put list"));
  if (!list) return {};
  return write_new_message(doc, *list, id, message);
}

vesk::Status post_new_message(crdt::Document& doc, std::string_view channel, std::string_view id,
                              const ChatMessage& message, OtherMessages& others) {
  // A list already known to `others` is taken as proof that the channel exists, which saves
  // looking it up in new_message_ok and finding the list again for the write.
  std::optional<crdt::ObjId> list = others.channel_list(channel);
  if (!new_message_ok(doc, channel, id, message.text.size(), message.parent, message.attachment, others,
                      list.has_value()))
    return {};
  if (!list) {
    VESK_ASSIGN_OR_RETURN(list, object_path(doc, crdt::ROOT, {"messages", channel}, crdt::ObjType::List, "put list"));
    if (!list) return {};
  }
  VESK_TRY(write_new_message(doc, *list, id, message));
  // Told only after the write succeeded, so `others` does not learn of a list from a post that
  // failed.
  others.wrote_into(channel, *list);
  return {};
}

namespace {

vesk::Status write_new_message(crdt::Document& doc, const crdt::ObjId& list, std::string_view id,
                               const ChatMessage& message) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId m, append_map(doc, list));
  VESK_TRY(doc.put(m, "id", std::string(id)));
  VESK_TRY(doc.put(m, "author", message.author));
  VESK_TRY(doc.put(m, "ts", message.ts));
  // Written even when there is no parent, as an empty string that the readers take as none.
  VESK_TRY(doc.put(m, "parent", message.parent.value_or(std::string())));
  VESK_TRY(doc.put(m, "edited", message.edited));
  // A text object rather than a plain string, so that a later edit can splice it. It is created
  // for an empty text too.
  VESK_ASSIGN_OR_RETURN(crdt::ObjId text, doc.put_object(m, "text", crdt::ObjType::Text));
  if (!message.text.empty()) VESK_TRY(doc.splice_text(text, 0, 0, message.text));

  VESK_ASSIGN_OR_RETURN(crdt::ObjId reactions, doc.put_object(m, "reactions", crdt::ObjType::List));
  // Stored flat, one map for each emoji and user: an emoji with two users becomes two entries.
  // read_reactions groups them again, and apply_remove_reaction can delete one user's entry alone.
  for (const Reaction& r : message.reactions) {
    for (const std::string& user : r.users) {
      VESK_ASSIGN_OR_RETURN(crdt::ObjId entry, append_map(doc, reactions));
      VESK_TRY(doc.put(entry, "emoji", r.emoji));
      VESK_TRY(doc.put(entry, "user", user));
    }
  }
  VESK_ASSIGN_OR_RETURN(crdt::ObjId mentions, doc.put_object(m, "mentions", crdt::ObjType::List));
  for (const Mention& mention : message.mentions) {
    // A mention that does not fit is left out and the message still written. In "hi @bo", 6 bytes,
    // start 3 and len 3 fits, while len 4 runs past the end.
    if (!mention_fits(message.text, mention)) continue;
    VESK_ASSIGN_OR_RETURN(crdt::ObjId entry, append_map(doc, mentions));
    VESK_TRY(doc.put(entry, "user", mention.user));
    VESK_TRY(doc.put(entry, "start", static_cast<int64_t>(mention.start)));
    VESK_TRY(doc.put(entry, "len", static_cast<int64_t>(mention.len)));
    VESK_TRY(doc.put(entry, "agent", mention.is_agent));
  }
  if (message.reference) VESK_TRY(doc.put(m, "reference", message.reference->serialize()));
  if (message.work) VESK_TRY(write_agent_work(doc, m, *message.work));
  VESK_ASSIGN_OR_RETURN(crdt::ObjId history, doc.put_object(m, "history", crdt::ObjType::List));
  for (const MessageEdit& edit : message.history) {
    VESK_ASSIGN_OR_RETURN(crdt::ObjId entry, append_map(doc, history));
    VESK_TRY(doc.put(entry, "ts", edit.ts));
    VESK_TRY(doc.put(entry, "text", edit.text));
  }
  if (message.attachment) return write_attachment(doc, m, *message.attachment);
  return {};
}

}  // namespace

vesk::Status apply_edit_message(crdt::Document& doc, std::string_view channel, std::string_view id,
                                std::string_view text, int64_t ts) {
  auto m = find_message(doc, channel, id);
  if (!m || text.size() > kMaxMessageTextBytes) return {};
  // Must be read before the splice below, which replaces the text the history is to keep.
  std::string old = current_text(doc, *m);
  // The same text again adds no history entry and does not mark the message as edited.
  if (old == text) return {};
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> history,
                        object_path(doc, *m, {"history"}, crdt::ObjType::List, "hist"));
  if (!history) return {};
  VESK_ASSIGN_OR_RETURN(crdt::ObjId entry, append_map(doc, *history));
  // The time is that of the edit, stored beside the text it replaced: changing "helo" to "hello"
  // with ts 50 adds the entry 50, "helo".
  VESK_TRY(doc.put(entry, "ts", ts));
  VESK_TRY(doc.put(entry, "text", std::move(old)));
  VESK_ASSIGN_OR_RETURN(crdt::ObjId text_obj, ensure_text_at(doc, *m, "text"));
  VESK_TRY(vesk_ui::doc::splice_text_diffed(doc, text_obj, text));
  return doc.put(*m, "edited", true);
}

// Removes the first message with the id. Its replies stay and keep their "parent"; is_reply then
// finds no such message and answers none.
vesk::Status apply_delete_message(crdt::Document& doc, std::string_view channel, std::string_view id) {
  auto list = channel_messages(doc, channel);
  if (!list) return {};
  std::optional<uint64_t> index;
  for_each_map_element(doc, *list, [&](uint64_t i, const crdt::ObjId& m) {
    if (text_or_empty(doc, m, "id") == id) index = i;
    return !index;
  });
  // Deletes after the walk has ended, while the index still matches the list.
  if (index) return doc.delete_at(*list, *index);
  return {};
}

// Gives the position of the first entry matching both emoji and user, ready for delete_at on the
// same unchanged list.
std::optional<uint64_t> find_reaction(const crdt::Document& doc, const crdt::ObjId& reactions, std::string_view emoji,
                                      std::string_view user) {
  std::optional<uint64_t> index;
  for_each_map_element(doc, reactions, [&](uint64_t i, const crdt::ObjId& r) {
    if (text_or_empty(doc, r, "emoji") == emoji && text_or_empty(doc, r, "user") == user) index = i;
    return !index;
  });
  return index;
}

vesk::Status apply_add_reaction(crdt::Document& doc, std::string_view channel, std::string_view msg,
                                std::string_view emoji, std::string_view user) {
  auto m = find_message(doc, channel, msg);
  if (!m) return {};
  // A user who already reacted with this emoji is not added twice. The lookup comes before
  // object_path, so a repeat writes nothing.
  if (auto list = child_list(doc, *m, "reactions"); list && find_reaction(doc, *list, emoji, user)) return {};
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> list,
                        object_path(doc, *m, {"reactions"}, crdt::ObjType::List, "rx"));
  if (!list) return {};
  VESK_ASSIGN_OR_RETURN(crdt::ObjId entry, append_map(doc, *list));
  VESK_TRY(doc.put(entry, "emoji", std::string(emoji)));
  return doc.put(entry, "user", std::string(user));
}

vesk::Status apply_remove_reaction(crdt::Document& doc, std::string_view channel, std::string_view msg,
                                   std::string_view emoji, std::string_view user) {
  auto m = find_message(doc, channel, msg);
  if (!m) return {};
  auto list = child_list(doc, *m, "reactions");
  // No list means there is no reaction to take away, and none is created.
  if (!list) return {};
  if (auto index = find_reaction(doc, *list, emoji, user)) return doc.delete_at(*list, *index);
  return {};
}

vesk::Status apply_pin_message(crdt::Document& doc, std::string_view channel, std::string_view msg, bool pinned) {
  auto m = find_message(doc, channel, msg);
  if (!m) return {};
  // Writes only a real change. A missing "pinned" counts as false, so unpinning a message that was
  // not pinned leaves the document untouched.
  if (bool_cell(doc, *m, "pinned").value_or(false) != pinned) return doc.put(*m, "pinned", pinned);
  return {};
}

}  // namespace chat
