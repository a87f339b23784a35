/*
 * Builds the decoders that turn input known only at invocation, named text arguments or a content
 * hash, into an encoded payload. Each derive function captures its ids, offsets and region by
 * value in a lambda, so a decoder does not depend on the view it was made from. When run, the
 * lambda reads its arguments, tests what can be judged without a document, and ends in either an
 * encoded action or operation or an invalid-arguments payload. The label helper stands apart from
 * the decoders and works on plain text alone.
 */
#include "apps/word-processor/args.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <utility>

#include "apps/word-processor/action.hpp"
#include "apps/word-processor/checks.hpp"
#include "apps/word-processor/operation.hpp"
#include "apps/word-processor/specs.hpp"
#include "runtime/base/path_check.hpp"
#include "runtime/base/text.hpp"
#include "runtime/qdoc/blobstore.hpp"

namespace word_processor {

namespace va = vesk_actions;

std::string content_unavailable_sentence(std::string_view hash) {
  return fmt::format("content `{}` is not available on this machine", hash);
}

std::string content_too_large_sentence(std::string_view hash) {
  return fmt::format("content `{}` is too large to place as an image", hash);
}

// One pass with `word_start` as its state: npos between words, otherwise the byte where the
// current word began. The text "  one \t two" gives "one two", and a text of white space alone
// leaves `joined` empty, so the fallback is returned.
std::string label_from_text(std::string_view text, std::string_view fallback) {
  // The words of the text joined by single spaces, found as vesk::text::words
  // splits them but without a list of them: one label is made per heading.
  std::string joined;
  // The result cannot outgrow the input, since each run of white space between words takes at
  // least one byte and becomes exactly one, so a single allocation is enough.
  joined.reserve(text.size());
  size_t i = 0;
  size_t word_start = std::string_view::npos;
  while (i < text.size()) {
    // next_char moves `i` past the character, so its first byte is kept here; a word must end
    // where the white space starts, not after it.
    const size_t at = i;
    const bool ws = vesk::text::is_white_space(vesk::text::next_char(text, i));
    if (ws && word_start != std::string_view::npos) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(text, word_start, at - word_start);
      word_start = std::string_view::npos;
    } else if (!ws && word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  // A word that runs to the end of the text met no white space to close it, so it is added here.
  if (word_start != std::string_view::npos) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(text, word_start);
  }
  std::string_view trimmed = vesk::text::trim(joined);
  if (trimmed.empty()) return std::string(fallback);
  // Both limits count characters, not bytes. A text of 48 characters stays whole, while one of 49
  // becomes 45 characters and the ellipsis, 46 in all.
  constexpr uint64_t kMax = 48;
  constexpr uint64_t kKeep = 45;
  if (vesk::text::char_count(trimmed) <= kMax) return std::string(trimmed);
  std::string out(vesk::text::char_slice(trimmed, 0, kKeep));
  out += "\u2026";
  return out;
}

namespace {

bool has_non_space(std::string_view s) { return !vesk::text::trim(s).empty(); }

// Zero means no known size and becomes an absent value. A width of 640 passes unchanged, and
// anything above the int64_t maximum is held at that maximum, because a plain cast could turn it
// negative.
std::optional<int64_t> dimension(uint64_t pixels) {
  if (pixels == 0) return std::nullopt;
  if (pixels > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(pixels);
}

}  // namespace

va::ArgDecoder derive_file_operation(FileOperation which) {
  return va::ArgDecoder([which](const va::ActionArgs& args) {
    std::optional<std::string> path = args.text("path");
    // A blank path and an absent one end up the same: the path check is skipped and the operation
    // carries no path.
    if (path && !has_non_space(*path)) path.reset();
    if (path)
      if (auto fault = vesk::path_fault_sentence(*path, {kPathHasNul, kPathNotAbsolute, kPathHasParentSegment}))
        return va::EncodedAction::invalid_arguments(*fault);
    WordProcessorOperation op;
    // Exactly one case runs, so `path` is moved once. A new FileOperation value needs its own case
    // here, or `op` would be encoded as it was default-constructed.
    switch (which) {
      case FileOperation::Open: op = WordProcessorOperation::Open{std::move(path)}; break;
      case FileOperation::Save: op = WordProcessorOperation::Save{std::move(path)}; break;
      case FileOperation::SaveAs: op = WordProcessorOperation::SaveAs{std::move(path)}; break;
    }
    return encode_operation(kOperationPayloadKind, op);
  });
}

va::ArgDecoder derive_set_hyperlink(std::vector<Span> spans, Region region) {
  // The lambda is not mutable, so the captured spans stay intact and the decoder can run again
  // with other arguments.
  return va::ArgDecoder([spans = std::move(spans), region](const va::ActionArgs& args) {
    std::string target = args.text("target").value_or("");
    // `trimmed` is a view into `target`, which must therefore live until the action has been
    // built. A missing target is tested as an empty one.
    std::string_view trimmed = vesk::text::trim(target);
    if (!is_safe_link_target(trimmed)) return va::EncodedAction::invalid_arguments(kBadHyperlinkTarget);
    return encode_word_processor_action(set_hyperlink_action(region, spans, trimmed));
  });
}

va::ArgDecoder derive_replace_selection(Region region, std::string start_block, uint64_t start, std::string end_block,
                                        uint64_t end) {
  return va::ArgDecoder([region, start_block = std::move(start_block), start, end_block = std::move(end_block),
                         end](const va::ActionArgs& args) {
    std::optional<std::string> text = args.text("text");
    // Absent and empty differ here, so there is no value_or(""): an empty text is a valid
    // replacement that deletes the range.
    if (!text) return va::EncodedAction::invalid_arguments(kReplacementRequired);
    return encode_word_processor_action(
        WordProcessorAction::replace_selection(region, start_block, start, end_block, end, std::move(*text)));
  });
}

namespace {

// The author trimmed, or none when the author is blank or the text too long.
std::optional<std::string> usable_author(const va::ActionArgs& args, const std::string& text) {
  // Two different failures share the one empty result, which is why each caller answers with a
  // single sentence naming both. The trimmed author is returned as a copy, since the view points
  // into a local string.
  std::string author = args.text("author").value_or("");
  std::string_view trimmed = vesk::text::trim(author);
  if (trimmed.empty() || !within_text_limit(text)) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

va::ArgDecoder derive_add_comment(std::string block, uint64_t start, uint64_t end) {
  return va::ArgDecoder([block = std::move(block), start, end](const va::ActionArgs& args) {
    std::string text = args.text("text").value_or("");
    // The text is only read here, for its length, and is moved into the action after this test has
    // passed.
    std::optional<std::string> author = usable_author(args, text);
    if (!author) return va::EncodedAction::invalid_arguments(kBadComment);
    std::string date = args.text("date").value_or("");
    return encode_word_processor_action(
        WordProcessorAction::add_comment(block, start, end, std::move(*author), std::move(date), std::move(text)));
  });
}

va::ArgDecoder derive_reply_to_comment(std::string comment) {
  return va::ArgDecoder([comment = std::move(comment)](const va::ActionArgs& args) {
    std::string text = args.text("text").value_or("");
    std::optional<std::string> author = usable_author(args, text);
    if (!author) return va::EncodedAction::invalid_arguments(kBadReply);
    std::string date = args.text("date").value_or("");
    return encode_word_processor_action(
        WordProcessorAction::reply_to_comment(comment, std::move(*author), std::move(date), std::move(text)));
  });
}

// The store is asked when the decoder runs, not when it is made, so content produced in between
// can be found. A picture of exactly 67,108,864 bytes is accepted and one byte more is refused.
va::ContentDecoder derive_place_image(std::string caret_block, uint64_t caret_offset) {
  return va::ContentDecoder([caret_block = std::move(caret_block), caret_offset](std::string_view hash) {
    std::optional<crdt::Bytes> bytes = qdoc::blobstore::get(hash);
    if (!bytes) return va::EncodedAction::invalid_arguments(content_unavailable_sentence(hash));
    // Refused here rather than at apply: written as JSON, an oversized picture
    // would first grow to several times its size.
    if (bytes->size() > kMaxImageBytes) return va::EncodedAction::invalid_arguments(content_too_large_sentence(hash));
    // Any content is placed; a format the sniffer does not know (BMP, SVG,
    // ...) simply tells no dimensions, and they stay absent.
    qdoc::blobstore::Sniffed sniffed = qdoc::blobstore::sniff(*bytes);
    // The dimensions come from `sniffed`, filled in before this call, because the bytes themselves
    // are moved into the action here.
    return encode_word_processor_action(WordProcessorAction::insert_image(
        caret_block, caret_offset, std::move(*bytes), dimension(sniffed.width), dimension(sniffed.height)));
  });
}

}  // namespace word_processor
