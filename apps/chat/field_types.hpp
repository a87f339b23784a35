#pragma once
// Value types that chat actions carry besides texts, numbers and work records:
// a channel's kind, a message's attachment, a mention of a user inside a
// message text, and a message's reference to a resource of an application
// with the range of text it belongs to. All are plain values that own their
// texts; the document keeps attachments, mentions and kinds in its own layout,
// and a reference as the JSON text `ResourceRef::serialize` writes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/base/error.hpp"

namespace chat {

enum class ChannelKind : uint8_t { Text = 0, Voice = 1 };
std::string_view channel_kind_name(ChannelKind kind);  // "Text", "Voice"

// What a span's offsets count.
enum class SpanUnit : uint8_t { Chars = 0, Bytes = 1 };
std::string_view span_unit_name(SpanUnit unit);  // "Chars", "Bytes"

// A range [start, end) of a text, in the unit it carries.
struct Span {
  uint64_t start = 0;
  uint64_t end = 0;
  SpanUnit unit = SpanUnit::Chars;
  bool operator==(const Span&) const = default;
};

// A message's reference to a resource of an application.
struct ResourceRef {
  std::string kind;   // the resource's kind
  std::string id;     // its resource id
  std::string label;  // the label shown for it
  std::optional<Span> span;

  // Compact JSON, members in declaration order, an absent span as null. Never fails.
  std::string serialize() const;
  // One reference: the object or the array form, only white space after it.
  static vesk::Result<ResourceRef> deserialize(std::string_view text);
  std::string debug_text() const;
  bool operator==(const ResourceRef&) const = default;
};

// A mention of a user in a message text; `start` and `len` count bytes of the
// text's UTF-8 form and cover the "@".
struct Mention {
  std::string user;
  uint64_t start = 0;
  uint64_t len = 0;
  bool is_agent = false;
  bool operator==(const Mention&) const = default;
};

// The variants of Attachment, declared outside it so they are complete, with
// their default values, wherever Attachment is.
namespace attachment {
struct Image {
  std::string name;
  std::string blob;  // 64 hexadecimal digits naming the stored content
  uint32_t w = 0;
  uint32_t h = 0;
  bool operator==(const Image&) const = default;
};
struct Video {
  std::string name;
  std::string blob;
  uint32_t w = 0;
  uint32_t h = 0;
  uint64_t size = 0;  // bytes
  bool operator==(const Video&) const = default;
};
struct File {
  std::string name;
  std::string blob;
  uint64_t size = 0;
  bool operator==(const File&) const = default;
};
}  // namespace attachment

// The file a message carries.
struct Attachment {
  using Image = attachment::Image;
  using Video = attachment::Video;
  using File = attachment::File;
  // The index is the variant's number: Image 0, Video 1, File 2.
  std::variant<Image, Video, File> v;

  std::string_view variant_name() const;  // "Image", "Video", "File"
  const std::string& name() const;
  const std::string& blob() const;
  std::string debug_text() const;
  bool operator==(const Attachment&) const = default;
};

std::span<const std::string_view> attachment_variant_names();

}  // namespace chat
