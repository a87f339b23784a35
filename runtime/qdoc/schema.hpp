#pragma once
// The document keys of the rich-text schema. docs/qdoc-schema.md describes
// the layout; code that reads or writes raw keys uses these names.

#include <cstdint>
#include <string_view>

namespace qdoc::schema {

// Root keys.
inline constexpr std::string_view kMarker = "qdoc";  // integer: the schema version
inline constexpr int64_t kVersion = 1;
inline constexpr std::string_view kBody = "body";
inline constexpr std::string_view kHeader = "header";
inline constexpr std::string_view kFooter = "footer";
inline constexpr std::string_view kComments = "comments";
inline constexpr std::string_view kCommentReplies = "comment_replies";
inline constexpr std::string_view kChanges = "changes";
inline constexpr std::string_view kNotes = "notes";
inline constexpr std::string_view kBookmarks = "bookmarks";
inline constexpr std::string_view kStyles = "styles";
inline constexpr std::string_view kStyleTombstones = "style_tombstones";
inline constexpr std::string_view kMeta = "meta";
inline constexpr std::string_view kBlobs = "blobs";

// Keys of a block map (in a region, a comment, a reply or a note).
inline constexpr std::string_view kOrder = "order";  // byte string
inline constexpr std::string_view kText = "text";    // text object
inline constexpr std::string_view kKind = "kind";    // text
inline constexpr std::string_view kAttrs = "attrs";  // map of scalars

// Keys of comment, reply, tracked-change, note and bookmark maps.
inline constexpr std::string_view kAuthor = "author";
inline constexpr std::string_view kDate = "date";
inline constexpr std::string_view kBlocks = "blocks";
inline constexpr std::string_view kDeleted = "deleted";
inline constexpr std::string_view kAnchorBlock = "anchor_block";
inline constexpr std::string_view kComment = "comment";
inline constexpr std::string_view kBlock = "block";
inline constexpr std::string_view kOffset = "offset";
inline constexpr std::string_view kMarkerText = "marker";

// Text marks the model itself places.
inline constexpr std::string_view kCommentMark = "comment";  // value: the comment id
inline constexpr std::string_view kChangeMark = "change";    // value: the change id
inline constexpr std::string_view kFieldMark = "field";      // value: the field name
inline constexpr std::string_view kPageNumberField = "page-number";
// The character that stands for a field in a block's text.
inline constexpr std::string_view kFieldChar = "\xEF\xBF\xBC";  // U+FFFC

// Tracked-change kinds.
inline constexpr std::string_view kInsertion = "insertion";
inline constexpr std::string_view kDeletion = "deletion";

// The block kind new blocks get when none is said.
inline constexpr std::string_view kParagraph = "paragraph";

}  // namespace qdoc::schema
