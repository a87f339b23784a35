#include "apps/chat/plain_json.hpp"

#include <string>

namespace chat {

namespace {

// A cursor over the text that only goes forward; every step that meets
// something outside the plain form says so by returning false.
class Plain {
 public:
  Plain(std::string_view text, size_t at) : text_(text), pos_(at) {}

  size_t pos() const { return pos_; }

  void ws() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  bool take(char c) {
    ws();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // A string of printable ASCII without escapes: what the general reader
  // reads as the same bytes.
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    const size_t from = pos_;
    for (; pos_ < text_.size(); ++pos_) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        out = text_.substr(from, pos_ - from);
        ++pos_;
        return true;
      }
      if (c < 0x20 || c >= 0x7F || c == '\\') return false;
    }
    return false;
  }
  // Digits only, at most 18 of them (within 64 bits), no leading zero but
  // for 0 itself, and no fraction or exponent after them.
  bool integer(int64_t& out) {
    ws();
    const size_t from = pos_;
    int64_t v = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (pos_ - from == 18) return false;
      v = v * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    const size_t digits = pos_ - from;
    if (digits == 0 || (digits > 1 && text_[from] == '0')) return false;
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) return false;
    out = v;
    return true;
  }
  bool null() {
    ws();
    if (text_.substr(pos_, 4) != "null") return false;
    pos_ += 4;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_;
};

enum Member : unsigned { kChannel = 1, kId = 2, kAuthor = 4, kTs = 8, kText = 16, kParent = 32, kAttachment = 64 };
constexpr unsigned kRequired = kChannel | kId | kAuthor | kTs | kText;

Member member_of(std::string_view key) {
  if (key == "channel") return kChannel;
  if (key == "id") return kId;
  if (key == "author") return kAuthor;
  if (key == "ts") return kTs;
  if (key == "text") return kText;
  if (key == "parent") return kParent;
  if (key == "attachment") return kAttachment;
  return Member{};
}

bool read_member(Plain& in, Member m, ChatAction::SendMessage& out) {
  std::string_view s;
  switch (m) {
    case kChannel: return in.string(s) && (out.channel.assign(s), true);
    case kId: return in.string(s) && (out.id.assign(s), true);
    case kAuthor: return in.string(s) && (out.author.assign(s), true);
    case kText: return in.string(s) && (out.text.assign(s), true);
    case kTs: return in.integer(out.ts);
    case kParent:
      if (in.null()) return true;
      return in.string(s) && (out.parent.emplace(s), true);
    case kAttachment: return in.null();
  }
  return false;
}

}  // namespace

std::optional<PlainSendMessage> read_plain_send_message(std::string_view text, size_t at) {
  Plain in(text, at);
  std::string_view tag;
  if (!in.take('{') || !in.string(tag) || tag != "SendMessage" || !in.take(':') || !in.take('{')) return std::nullopt;
  PlainSendMessage out;
  unsigned seen = 0;
  do {
    std::string_view key;
    if (!in.string(key) || !in.take(':')) return std::nullopt;
    const Member m = member_of(key);
    // An unknown member, or one given twice: the general reader's to name.
    if (m == Member{} || (seen & m)) return std::nullopt;
    seen |= m;
    if (!read_member(in, m, out.message)) return std::nullopt;
  } while (in.take(','));
  if (!in.take('}')) return std::nullopt;
  // The variant's object holds that one member.
  if ((seen & kRequired) != kRequired || !in.take('}')) return std::nullopt;
  out.end = in.pos();
  return out;
}

}  // namespace chat
