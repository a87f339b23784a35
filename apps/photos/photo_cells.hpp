#pragma once
// The cells of a photograph: the maps of a library map that are keyed by
// photograph id, one row each, with the LibraryPhoto member the cell keeps
// and how it is read, written, compared and merged.
//
// Whatever goes cell by cell goes over this table: making a library map,
// reading a photograph, writing one (new, whole or as a difference), merging
// what conflicting library maps hold of one photograph, and telling which
// changes touch a photograph (the kept reading). A field of LibraryPhoto is
// added here once: a member with no row here stops the build.
//
// The rows stand in the order a new library map makes its maps and a write
// writes the cells, which the saved bytes follow: a new row goes after the
// others, and the others never move.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "apps/photos/doc_cells.hpp"
#include "apps/photos/records.hpp"
#include "runtime/base/json_record.hpp"

namespace photos::detail {

struct LibraryMaps;

struct PhotoCell {
  std::string_view key;  // its map in the library map
  const void* member;    // the LibraryPhoto member it keeps (member_tag)
  // Whether a new photograph's write writes it: its member holds more than
  // its default.
  bool (*given)(const LibraryPhoto& photo);
  // Whether the two photographs' values for it differ.
  bool (*differs)(const LibraryPhoto& a, const LibraryPhoto& b);
  // Writes the photograph's value into the cell's maps. `stored` is the
  // photograph the cells held (a label set writes only what changed from
  // it); none: what they hold is read. `unheld`: no map holds anything under
  // the id, which is then put without a look at them.
  vesk::Status (*write)(crdt::Document& doc, std::span<const crdt::ObjId> maps, const LibraryPhoto* stored,
                        const LibraryPhoto& photo, bool unheld);
  // Reads the member out of the cell's maps (`own`, among `all`) into
  // `photo`; false when that leaves no photograph (its image does not read).
  // None on a cell that its member's first cell reads with it.
  bool (*read)(const crdt::Document& doc, std::span<const crdt::ObjId> own, const LibraryMaps& all, std::string_view id,
               LibraryPhoto& photo);
  // Folds the member of the same photograph as another library map holds it
  // into `kept`. None where `read` is.
  void (*merge)(LibraryPhoto& kept, LibraryPhoto& other);
  // What `read` gives after a new photograph's write put `written` into
  // cells that held nothing, into `photo`, without the document: the value
  // as its JSON reads back, labels in byte order each once. False when that
  // leaves no photograph. None where `read` is.
  bool (*read_back)(const LibraryPhoto& written, LibraryPhoto& photo);
};

// ---- the readers and writers the rows share (library_load.cpp, library_save.cpp) ----

// The labels of a photograph's label set across the given maps: the keys of
// every label map holding true, each once, in byte order; or, with no label
// map, the first readable JSON list.
std::vector<std::string> read_label_set(const crdt::Document& doc, std::span<const crdt::ObjId> sets,
                                        std::string_view id);
// Writes `labels` into the label set, which held `stored`: one label map when
// there is none yet, else every label map of the set is told what changed.
vesk::Status write_label_set(crdt::Document& doc, std::span<const crdt::ObjId> sets, std::string_view id,
                             const std::vector<std::string>& stored, const std::vector<std::string>& labels);
// Puts a new label map holding `labels` under the id in `set`.
vesk::Status write_new_label_set(crdt::Document& doc, const crdt::ObjId& set, std::string_view id,
                                 const std::vector<std::string>& labels);
// The analysis a photograph's three analysis cells put together: the whole
// analysis gives the people and the fallback parts, the two component cells
// give the recognised text and the image understanding with their provenance.
bool read_analysis(const crdt::Document& doc, std::span<const crdt::ObjId> own, const LibraryMaps& all,
                   std::string_view id, LibraryPhoto& photo);
// What read_analysis gives after a new photograph's write of its three
// analysis cells.
bool analysis_read_back(const LibraryPhoto& written, LibraryPhoto& photo);
// What read_library_photo gives of a new photograph just written into cells
// that held nothing (a library map made for the write): none when its image
// does not read back.
std::optional<LibraryPhoto> read_back_new_photo(LibraryPhoto&& written);
// Appends each of `from` that `into` does not hold yet, in order.
void append_missing(std::vector<std::string>& into, const std::vector<std::string>& from);
// The text of a value as a JSON cell holds it, read back.
template <class T>
std::optional<T> json_read_back(const T& value) {
  auto read = from_json<T>(to_json(value));
  if (!read) return std::nullopt;
  return std::move(read).value();
}

inline std::optional<OcrAnalysisComponent> ocr_part(const LibraryPhoto& p) {
  return p.analysis ? p.analysis->ocr_component() : std::nullopt;
}
inline std::optional<VisionAnalysisComponent> vision_part(const LibraryPhoto& p) {
  return p.analysis ? p.analysis->vision_component() : std::nullopt;
}

// ---- how the rows are made ----

namespace cells {

template <auto M>
using MemberType = std::remove_cvref_t<decltype(std::declval<LibraryPhoto&>().*M)>;

// One object per member, whose address names it in a row.
template <auto M>
inline constexpr char member_tag = 0;

template <class T>
inline constexpr bool kOptional = false;
template <class T>
inline constexpr bool kOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kOptional<Boxed<T>> = true;

template <auto M>
const MemberType<M>& member(const LibraryPhoto& p) {
  return p.*M;
}
template <auto M>
bool member_given(const LibraryPhoto& p) {
  return !(p.*M == MemberType<M>{});
}
inline bool always_given(const LibraryPhoto&) { return true; }
template <auto Value>
bool value_differs(const LibraryPhoto& a, const LibraryPhoto& b) {
  return !(Value(a) == Value(b));
}
template <auto Value>
vesk::Status write_json(crdt::Document& doc, std::span<const crdt::ObjId> maps, const LibraryPhoto*,
                        const LibraryPhoto& photo, bool unheld) {
  if (unheld && !maps.empty()) return put_json_field(doc, maps.front(), photo.id, Value(photo));
  return put_json_in(doc, maps, photo.id, Value(photo));
}
template <auto M>
vesk::Status write_labels(crdt::Document& doc, std::span<const crdt::ObjId> maps, const LibraryPhoto* stored,
                          const LibraryPhoto& photo, bool unheld) {
  if (unheld && !maps.empty()) return write_new_label_set(doc, maps.front(), photo.id, photo.*M);
  if (!stored) return write_label_set(doc, maps, photo.id, read_label_set(doc, maps, photo.id), photo.*M);
  return write_label_set(doc, maps, photo.id, stored->*M, photo.*M);
}
// The first readable value; the member's default without one, or no
// photograph when the member is `Required`.
template <auto M, bool Required>
bool read_json(const crdt::Document& doc, std::span<const crdt::ObjId> own, const LibraryMaps&, std::string_view id,
               LibraryPhoto& photo) {
  std::optional<MemberType<M>> value = first_readable<MemberType<M>>(values_in(doc, own, id));
  if (!value) return !Required;
  photo.*M = std::move(*value);
  return true;
}
template <auto M>
bool read_labels(const crdt::Document& doc, std::span<const crdt::ObjId> own, const LibraryMaps&, std::string_view id,
                 LibraryPhoto& photo) {
  photo.*M = read_label_set(doc, own, id);
  return true;
}
// A cell written only when given; one that does not read back leaves the
// default, or no photograph when the member is `Required`.
template <auto M, bool Required>
bool json_member_read_back(const LibraryPhoto& written, LibraryPhoto& photo) {
  if (!Required && !member_given<M>(written)) return true;
  std::optional<MemberType<M>> value = json_read_back(written.*M);
  if (!value) return !Required;
  photo.*M = std::move(*value);
  return true;
}
// A label map holds each label once, and lists them in byte order.
template <auto M>
bool labels_read_back(const LibraryPhoto& written, LibraryPhoto& photo) {
  std::vector<std::string> labels = written.*M;
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  photo.*M = std::move(labels);
  return true;
}
// A mark set in either copy is set, a value missing from the kept copy is
// taken from the other, labels are the kept ones and then the other's new
// ones; anything else (the image) stays as the kept copy has it.
template <auto M>
void merge_member(LibraryPhoto& kept, LibraryPhoto& other) {
  using T = MemberType<M>;
  if constexpr (std::is_same_v<T, bool>) {
    kept.*M = kept.*M || other.*M;
  } else if constexpr (kOptional<T>) {
    if (!(kept.*M)) kept.*M = std::move(other.*M);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    append_missing(kept.*M, other.*M);
  }
}

// A JSON cell holding its member.
template <auto M, bool Required = false>
constexpr PhotoCell json(std::string_view key) {
  return {key,
          &member_tag<M>,
          Required ? &always_given : &member_given<M>,
          &value_differs<&member<M>>,
          &write_json<&member<M>>,
          &read_json<M, Required>,
          &merge_member<M>,
          &json_member_read_back<M, Required>};
}
// A JSON cell holding a member read through another cell of it (`Read`,
// and `ReadBack` for what it reads after a new photograph's write).
template <auto M, auto Read, auto ReadBack>
constexpr PhotoCell json_read_with(std::string_view key) {
  return {key,  &member_tag<M>,   &member_given<M>, &value_differs<&member<M>>, &write_json<&member<M>>,
          Read, &merge_member<M>, ReadBack};
}
// A JSON cell holding a part of its member (`Part`), read with the member.
template <auto M, auto Part>
constexpr PhotoCell json_part(std::string_view key) {
  return {key, &member_tag<M>, &member_given<M>, &value_differs<Part>, &write_json<Part>, nullptr, nullptr, nullptr};
}
// A label set holding its member.
template <auto M>
constexpr PhotoCell labels(std::string_view key) {
  return {key,
          &member_tag<M>,
          &member_given<M>,
          &value_differs<&member<M>>,
          &write_labels<M>,
          &read_labels<M>,
          &merge_member<M>,
          &labels_read_back<M>};
}

}  // namespace cells

// ---- the table ----

using P = LibraryPhoto;

inline constexpr PhotoCell kPhotoCells[] = {
    cells::json<&P::image, true>("photo_core"),         // JSON OpenImage, in shared form; no photograph without it
    cells::json<&P::favorite>("photo_favorite"),        // JSON boolean
    cells::json<&P::folder>("photo_folder"),            // JSON string, null once cleared
    cells::labels<&P::people>("photo_people"),          // label set
    cells::labels<&P::tags>("photo_tags"),              // label set
    cells::json<&P::captured_at>("photo_captured_at"),  // JSON string, null once cleared
    cells::json_read_with<&P::analysis, &read_analysis, &analysis_read_back>(
        "photo_analysis"),                                                  // JSON ImageAnalysis, null once removed
    cells::json_part<&P::analysis, &ocr_part>("photo_analysis_ocr"),        // JSON OcrAnalysisComponent or null
    cells::json_part<&P::analysis, &vision_part>("photo_analysis_vision"),  // JSON VisionAnalysisComponent or null
    cells::json<&P::location>("photo_location"),                            // JSON PhotoLocation, null once cleared
};

// ---- what the table must hold ----

inline constexpr size_t kPhotoCellCount = std::size(kPhotoCells);

// The members the rows keep, each once (a member kept in several cells is
// read and merged by its first).
constexpr size_t kept_members() {
  size_t n = 0;
  for (size_t i = 0; i < kPhotoCellCount; ++i) {
    bool first = true;
    for (size_t j = 0; j < i; ++j)
      if (kPhotoCells[j].member == kPhotoCells[i].member) first = false;
    n += first;
    const bool reads = kPhotoCells[i].read != nullptr, merges = kPhotoCells[i].merge != nullptr,
               reads_back = kPhotoCells[i].read_back != nullptr;
    if (reads != first || merges != first || reads_back != first) return 0;
  }
  return n;
}
static_assert(kept_members() > 0, "a member's first cell reads and merges it, and its other cells neither");
// The id is the key of every cell; every other member of LibraryPhoto has a
// cell: a record of another count fails here ("decomposes into N elements").
template <size_t Members>
constexpr bool every_member_of_LibraryPhoto_has_its_cell() {
  return decltype(vesk::json::record_binds_to_one_name_per_row<Members>(std::declval<P&>()))::value;
}
static_assert(every_member_of_LibraryPhoto_has_its_cell<kept_members() + 1>());

constexpr size_t cell_index(std::string_view key) {
  for (size_t i = 0; i < kPhotoCellCount; ++i)
    if (kPhotoCells[i].key == key) return i;
  return kPhotoCellCount;
}
constexpr bool is_cell_key(std::string_view key) { return cell_index(key) < kPhotoCellCount; }

// The cells that code outside the table names.
inline constexpr std::string_view kCoreKey = "photo_core";
inline constexpr std::string_view kOcrKey = "photo_analysis_ocr";
inline constexpr std::string_view kVisionKey = "photo_analysis_vision";
inline constexpr size_t kCoreCell = cell_index(kCoreKey);
inline constexpr size_t kAnalysisCell = cell_index("photo_analysis");
inline constexpr size_t kOcrCell = cell_index(kOcrKey);
inline constexpr size_t kVisionCell = cell_index(kVisionKey);
static_assert(kCoreCell == 0 && kVisionCell < kPhotoCellCount && kOcrCell < kPhotoCellCount &&
                  kAnalysisCell < kPhotoCellCount,
              "the cells named outside the table are in it, the image first");

}  // namespace photos::detail
