#pragma once
// Small photos documents for the document tests: photographs, replicas that
// write concurrently and merge, and a text form of a whole document.

#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apps/photos/doc_cells.hpp"
#include "apps/photos/library_doc.hpp"
#include "apps/photos/record_json.hpp"
#include "apps/photos/records.hpp"
#include "runtime/crdt/document.hpp"

namespace photos {

// Failures show libraries by their fields.
inline void PrintTo(const PhotoLibrary& library, std::ostream* os) {
  *os << "PhotoLibrary { photos: [";
  for (const LibraryPhoto& p : library.photos) *os << "\n  " << debug_text(p);
  *os << "], albums: [";
  for (const Album& a : library.albums) {
    *os << "\n  " << a.id << " '" << a.name << "':";
    for (const std::string& id : a.photo_ids) *os << " " << id;
  }
  *os << "] }";
}

inline void PrintTo(const Edits& edits, std::ostream* os) { *os << to_json(edits); }
inline void PrintTo(const OpenImage& image, std::ostream* os) { *os << debug_text(image); }
inline void PrintTo(const Rect01& crop, std::ostream* os) { *os << to_json(crop); }

}  // namespace photos

namespace photos::testing {

inline crdt::Document new_doc(const std::string& actor = "a") {
  crdt::Document doc;
  doc.set_actor(crdt::ActorId(actor));
  return doc;
}

// A photograph known by its content: id "photos.photo:c-{key}".
inline LibraryPhoto photo(const std::string& key) {
  LibraryPhoto p;
  p.image = OpenImage{"/home/u/" + key + ".jpg", key + ".jpg", 40, 30, "c-" + key};
  p.id = "photos.photo:c-" + key;
  return p;
}

inline PhotoLibrary library_of(std::vector<LibraryPhoto> photos, std::vector<Album> albums = {}) {
  return PhotoLibrary{std::move(photos), std::move(albums)};
}

// What a library reads back as: images in shared form.
inline PhotoLibrary shared(const PhotoLibrary& library) { return library_for_sharing(library); }

inline void commit(crdt::Document& doc) { doc.commit(); }

inline void save_ok(crdt::Document& doc, const PhotoLibrary& library) {
  auto saved = save_library(doc, library);
  ASSERT_TRUE(saved) << saved.error().display();
  doc.commit();
}

// How many operations a save of `library` writes into a committed document.
inline size_t save_cost(crdt::Document& doc, const PhotoLibrary& library) {
  doc.commit();
  auto saved = save_library(doc, library);
  EXPECT_TRUE(saved) << (saved ? "" : saved.error().display());
  size_t n = doc.pending_ops();
  doc.commit();
  return n;
}

// A copy of `doc` under another actor, for a replica that edits apart.
inline crdt::Document replica(const crdt::Document& doc, const std::string& actor) {
  crdt::Document copy = doc.fork();
  copy.set_actor(crdt::ActorId(actor));
  return copy;
}

// `into` after taking every change of `other`.
inline void merge_from(crdt::Document& into, const crdt::Document& other) {
  auto merged = into.merge(other);
  ASSERT_TRUE(merged) << merged.error().display();
}

inline crdt::ObjId the_library_map(const crdt::Document& doc) {
  auto maps = photos_library_objects(doc);
  EXPECT_EQ(maps.size(), 1u);
  return maps.empty() ? crdt::ROOT : maps.front();
}

inline crdt::ObjId map_at(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key) {
  auto m = get_map_object(doc, obj, key);
  EXPECT_TRUE(m.has_value()) << key;
  return m.value_or(crdt::ROOT);
}

inline std::string scalar_text(const crdt::Scalar& s) {
  struct V {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return fmt::format("{}i", i); }
    std::string operator()(uint64_t u) const { return fmt::format("{}u", u); }
    std::string operator()(double d) const { return fmt::format("{}f", d); }
    std::string operator()(crdt::Counter c) const { return fmt::format("counter {}", c.value); }
    std::string operator()(crdt::Timestamp t) const { return fmt::format("time {}", t.millis); }
    std::string operator()(const std::string& s) const { return "'" + s + "'"; }
    std::string operator()(const crdt::ByteString& b) const { return fmt::format("bytes {}", b.bytes.size()); }
  };
  return std::visit(V{}, s);
}

// The whole content under an object: maps as {key: value, ...} in key order
// with conflicting values joined by " | ", lists as [...]; object ids left
// out, so two documents with the same content give the same text.
inline std::string dump(const crdt::Document& doc, const crdt::ObjId& obj = crdt::ROOT);

inline std::string dump_value(const crdt::Document& doc, const crdt::Value& v) {
  if (const crdt::Scalar* s = v.scalar()) return scalar_text(*s);
  return dump(doc, *v.object());
}

inline std::string dump(const crdt::Document& doc, const crdt::ObjId& obj) {
  auto type = doc.object_type(obj);
  if (!type) return "?";
  std::string out;
  if (*type == crdt::ObjType::Text) return "text '" + doc.text(obj).value() + "'";
  if (*type == crdt::ObjType::List) {
    out = "[";
    auto items = doc.list_items(obj).value();
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + dump_value(doc, items[i]);
    return out + "]";
  }
  out = "{";
  bool first = true;
  const std::vector<std::string> keys = doc.keys(obj).value();
  for (const std::string& key : keys) {
    out += (first ? "" : ", ") + key + ": ";
    first = false;
    auto values = doc.get_all(obj, key).value();
    for (size_t i = 0; i < values.size(); ++i) out += (i ? " | " : "") + dump_value(doc, values[i]);
  }
  return out + "}";
}

}  // namespace photos::testing
