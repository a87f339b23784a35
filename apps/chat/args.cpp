#include "apps/chat/args.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "apps/chat/action.hpp"
#include "apps/chat/intent.hpp"
#include "apps/chat/specs.hpp"
#include "runtime/base/clock.hpp"
#include "runtime/base/path_check.hpp"
#include "runtime/base/text.hpp"
#include "runtime/base/uuid.hpp"

namespace chat {

namespace va = vesk_actions;
namespace text = vesk::text;

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

std::string new_id(std::string_view prefix) { return std::string(prefix) + vesk::Uuid::new_v4().simple(); }

// The character that ends just before byte `at` of a UTF-8 text.
char32_t char_before(std::string_view s, size_t at) {
  size_t start = at - 1;
  // Back over continuation bytes, at most three of them.
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  size_t i = start;
  return text::next_char(s, i);
}

// Why a path cannot be handed to the application, or nothing.
std::optional<std::string_view> path_fault(std::string_view path) {
  return vesk::path_fault_sentence(path, {kPathHasNul, kPathNotAbsolute, kPathClimbs});
}

// Whether lower-casing leaves every character of `s` at its byte length, so
// that an offset found in `lowered` is the same offset in `s`. Equal lengths
// alone do not say it: a character that grows and one that shrinks ("İ" and
// "ẞ") would shift what lies between them.
bool lowering_keeps_offsets(std::string_view s, std::string_view lowered) {
  if (lowered.size() != s.size()) return false;
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    if (text::next_char(s, i) < 0x80) continue;
    if (text::to_lower(s.substr(at, i - at)).size() != i - at) return false;
  }
  return true;
}

}  // namespace

va::EncodedAction post_message_encoder(std::string_view text, std::string_view channel, std::string_view author,
                                       std::span<const UserSummary> users) {
  ChatAction::SendMessage m;
  m.channel = std::string(channel);
  m.id = new_id("m_");
  m.author = std::string(author);
  m.ts = unix_now_secs();
  m.text = std::string(text);
  m.mentions = mention_scan(text, users);
  return encode_chat_action(ChatAction(std::move(m)));
}

va::EncodedAction operation_encoder(std::string_view text, std::string_view channel) {
  std::string path = trimmed(text);
  if (auto fault = path_fault(path)) return va::EncodedAction::invalid_arguments(*fault);
  ChatOperation::ImportAttachment op{std::string(channel), std::move(path)};
  return va::resource::enforce_operation_type(encode_chat_operation(ChatOperation(std::move(op))),
                                              kOperationPayloadKind);
}

va::EncodedAction rename_channel_encoder(std::string_view text, std::string_view channel) {
  return encode_chat_action(ChatAction(ChatAction::RenameChannel{std::string(channel), trimmed(text)}));
}

va::EncodedAction rename_category_encoder(std::string_view text, std::string_view category) {
  return encode_chat_action(ChatAction(ChatAction::RenameCategory{std::string(category), trimmed(text)}));
}

va::EncodedAction new_channel_encoder(std::string_view text, std::string_view workspace) {
  std::string name = trimmed(text);
  if (name.empty()) name = "new-channel";
  return encode_chat_action(ChatAction(
      ChatAction::CreateChannel{std::string(workspace), "", new_id("c_"), std::move(name), ChannelKind::Text}));
}

va::EncodedAction new_category_encoder(std::string_view text, std::string_view workspace) {
  std::string name = trimmed(text);
  if (name.empty()) name = "New Category";
  return encode_chat_action(
      ChatAction(ChatAction::CreateCategory{std::string(workspace), new_id("cat_"), std::move(name)}));
}

namespace {

// The names to look for, sorted by their bytes, each with the first of its
// users. Those a text goes on with are found by narrowing the range of names
// that share its first bytes one byte at a time, so the cost after an "@" is
// bounded by the longest name there, however many users there are.
class SortedNames {
 public:
  explicit SortedNames(std::vector<std::pair<std::string, size_t>> names) : names_(std::move(names)) {
    std::sort(names_.begin(), names_.end());
    auto same = [](const auto& a, const auto& b) { return a.first == b.first; };
    names_.erase(std::unique(names_.begin(), names_.end(), same), names_.end());
  }

  // Each name `text` starts with, as its length and user, shortest first.
  void names_at(std::string_view text, std::vector<std::pair<size_t, size_t>>& out) const {
    out.clear();
    auto lo = names_.begin();
    auto hi = names_.end();
    for (size_t d = 0; d < text.size() && lo != hi; ++d) {
      // Every name in [lo, hi) starts with text[0, d); one of exactly d bytes
      // comes first and was counted a step ago.
      if (lo->first.size() == d) ++lo;
      const auto byte = static_cast<unsigned char>(text[d]);
      auto at = [d](const std::pair<std::string, size_t>& n) { return static_cast<unsigned char>(n.first[d]); };
      lo = std::partition_point(lo, hi, [&](const auto& n) { return at(n) < byte; });
      hi = std::partition_point(lo, hi, [&](const auto& n) { return at(n) == byte; });
      if (lo != hi && lo->first.size() == d + 1) out.emplace_back(d + 1, lo->second);
    }
  }

 private:
  std::vector<std::pair<std::string, size_t>> names_;
};

}  // namespace

std::vector<Mention> mention_scan(std::string_view text_in, std::span<const UserSummary> users) {
  // Offsets must be the text's own, so case is folded only when folding keeps
  // every byte where it was.
  const std::string lowered = text::to_lower(text_in);
  const bool folded = lowering_keeps_offsets(text_in, lowered);
  const std::string_view hay = folded ? std::string_view(lowered) : text_in;
  if (hay.find('@') == std::string_view::npos) return {};

  // Longer names are tried first and equal lengths in the given order; two
  // users share a length whenever they share a name, so the first user of
  // each name stands for all of them.
  std::vector<std::pair<std::string, size_t>> candidates;
  candidates.reserve(users.size());
  for (size_t k = 0; k < users.size(); ++k) {
    const std::string& name = users[k].name;
    if (name.empty()) continue;
    std::string sought = folded ? text::to_lower(name) : name;
    if (sought.size() == name.size()) candidates.emplace_back(std::move(sought), k);
  }
  const SortedNames names(std::move(candidates));

  std::vector<Mention> out;
  std::vector<std::pair<size_t, size_t>> found;
  size_t pos = 0;
  while (pos < hay.size()) {
    const size_t p = hay.find('@', pos);
    if (p == std::string_view::npos) break;
    if (p > 0 && !text::is_white_space(char_before(hay, p))) {
      pos = p + 1;
      continue;
    }
    names.names_at(hay.substr(p + 1), found);
    bool matched = false;
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      const auto [length, k] = *it;
      const size_t after = p + 1 + length;
      if (after < hay.size()) {
        size_t i = after;
        char32_t next = text::next_char(hay, i);
        if (text::is_alphabetic(next) || text::is_numeric(next)) continue;
      }
      const UserSummary& user = users[k];
      out.push_back(Mention{user.id, p, length + 1, user.agent});
      pos = after;
      matched = true;
      break;
    }
    if (!matched) pos = p + 1;
  }
  return out;
}

int64_t unix_now_secs() {
  int64_t ms = vesk::clock().wall_millis();
  return ms < 0 ? 0 : ms / 1000;
}

}  // namespace chat
