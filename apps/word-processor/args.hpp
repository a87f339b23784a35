#pragma once
// Argument derivation: the decoders of the catalogue's actions that take
// arguments, and the label rule of the catalogue.
//
// A decoder owns copies of the ids and offsets it needs, takes the arguments
// bound for one invocation and gives the payload to run. It never fails: when
// the arguments are unusable it gives a "vesk.invalid_arguments" payload whose
// bytes are one fixed sentence saying what is wrong. Stale targets and the
// document's own limits are left to apply.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apps/word-processor/field_types.hpp"
#include "runtime/actions/resource.hpp"

namespace word_processor {

// The sentences of the invalid-arguments payloads.
inline constexpr std::string_view kBadHyperlinkTarget = "hyperlink target must use https:, mailto:, or #bookmark";
inline constexpr std::string_view kReplacementRequired = "replacement text is required";
inline constexpr std::string_view kBadComment = "comment author is required and comment text is too long";
inline constexpr std::string_view kBadReply = "reply author is required and reply text is too long";
inline constexpr std::string_view kPathNotAbsolute = "the file path must be an absolute path (start with /)";
inline constexpr std::string_view kPathHasParentSegment = "the file path must not contain a `..` segment";
inline constexpr std::string_view kPathHasNul = "the file path must not contain a NUL character";
// "content `{hash}` is not available on this machine", the hash as given.
std::string content_unavailable_sentence(std::string_view hash);
// "content `{hash}` is too large to place as an image": more bytes than an
// image block may hold, refused before they are encoded.
std::string content_too_large_sentence(std::string_view hash);

// The most bytes an inserted image may have.
inline constexpr size_t kMaxImageBytes = size_t{1} << 26;

// The words of the text (split at White_Space runs) joined by one space; the
// fallback when there are none; cut to its first 45 characters and "…" when
// longer than 48 characters.
std::string label_from_text(std::string_view text, std::string_view fallback);

enum class FileOperation : uint8_t { Open, Save, SaveAs };

// "path": kept untrimmed when it holds anything but White_Space, else no
// path. Gives the operation under "word-processor.operation"; the action spec that
// holds the decoder checks that kind. A path that is kept must pass the
// runtime's path check, as the photos and chat paths do (an absolute path, no
// ".." segment, no NUL), on the text exactly as it would be carried; else the
// invalid-arguments payload with kPathNotAbsolute, kPathHasParentSegment or
// kPathHasNul. A planner chooses the path, so it is input like any other.
vesk_actions::ArgDecoder derive_file_operation(FileOperation which);

// "target", trimmed, must be a safe link target: a "link" mark over the spans.
vesk_actions::ArgDecoder derive_set_hyperlink(std::vector<Span> spans, Region region);

// "text" must be given (empty deletes the range): ReplaceSelection over the
// captured range, the text untrimmed.
vesk_actions::ArgDecoder derive_replace_selection(Region region, std::string start_block, uint64_t start,
                                                  std::string end_block, uint64_t end);

// "author" (trimmed) must not be empty and "text" must have at most 1,000,000
// characters; "date" is taken as given, "" when absent.
vesk_actions::ArgDecoder derive_add_comment(std::string block, uint64_t start, uint64_t end);
vesk_actions::ArgDecoder derive_reply_to_comment(std::string comment);

// A content decoder: the content hash is looked up in the machine's blob
// store; the bytes become an image at the captured caret, with the width and
// height their header tells (absent when it tells none).
vesk_actions::ContentDecoder derive_place_image(std::string caret_block, uint64_t caret_offset);

}  // namespace word_processor
