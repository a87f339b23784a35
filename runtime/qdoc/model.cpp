// The model over a document: its regions, opening one, and creating the
// schema of a new one. materialize.cpp, live_tree.cpp, lookups.cpp and
// id_prefixes.cpp hold the rest of model.hpp.

#include "runtime/qdoc/model.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>

#include "runtime/base/clock.hpp"
#include "runtime/qdoc/detail.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/qdoc/schema.hpp"

namespace qdoc::model {

using detail::child;
using detail::flag_at;
using detail::str_at;
using vesk::Result;

// The body is held as a plain id, so it is always found; a header or footer the document lacks
// comes back empty, which `materialize_region` turns into an empty list.
std::optional<crdt::ObjId> Model::region(Region r) const {
  switch (r) {
    case Region::Body: return body;
    case Region::Header: return header;
    case Region::Footer: return footer;
  }
  return std::nullopt;
}

// ---- open and create ----

ModelResult<Model> open(const crdt::Document& doc, const crdt::ObjId& root) {
  // The result has three outcomes: a failed read is an engine error, no value means a document of
  // another kind and gives `load`, and a marker of the wrong type or version gives `invalid`.
  // Callers can thus tell a foreign document from a malformed one.
  auto marker = doc.get(root, schema::kMarker);
  if (!marker) return DocModelError::engine(marker.error());
  if (!*marker) return DocModelError::load();
  AttrValue version = AttrValue::from_value(**marker);
  if (!version.as_int()) return DocModelError::invalid("the schema marker is not an integer");
  if (*version.as_int() != schema::kVersion) {
    return DocModelError::invalid("unknown schema version " + std::to_string(*version.as_int()));
  }
  Model model;
  model.root = root;
  // Wraps `child` so that its engine errors become model errors, while an empty result passes
  // through for the caller to judge.
  auto map_at = [&](std::string_view key) -> ModelResult<std::optional<crdt::ObjId>> {
    auto r = child(doc, root, key, crdt::ObjType::Map);
    if (!r) return DocModelError::engine(r.error());
    return *r;
  };
  auto body = map_at(schema::kBody);
  if (!body) return std::move(body).error();
  // The body is the one map a document cannot do without. The same empty result for a map in the
  // table below is accepted and leaves its field empty.
  if (!*body) return DocModelError::invalid("the body is not a map");
  model.body = **body;
  // Pairs a root key with the Model field that receives its id, so one loop fills them all. A new
  // optional map needs a row here, and a key in `write_schema` if new documents are to have it.
  struct Optional {
    std::string_view key;
    std::optional<crdt::ObjId> Model::*field;
  };
  static constexpr Optional kOptional[] = {
      {schema::kHeader, &Model::header},
      {schema::kFooter, &Model::footer},
      {schema::kCommentReplies, &Model::comment_replies},
      {schema::kComments, &Model::comments},
      {schema::kChanges, &Model::changes},
      {schema::kNotes, &Model::notes},
      {schema::kBookmarks, &Model::bookmarks},
      {schema::kStyles, &Model::styles},
      {schema::kStyleTombstones, &Model::style_tombstones},
      {schema::kMeta, &Model::meta},
      {schema::kBlobs, &Model::blobs},
  };
  for (const Optional& o : kOptional) {
    auto id = map_at(o.key);
    if (!id) return std::move(id).error();
    model.*o.field = *id;
  }
  return model;
}

namespace {

struct BuiltinStyle {
  std::string_view id;
  std::string_view name;
  std::string_view font;
  double size;
  bool bold;
  bool italic;
  double indent;
};

// The ids become keys of the styles map, so they must be unique; a repeated id would put a second
// map under the same key.
constexpr BuiltinStyle kBuiltinStyles[] = {
    {"body", "Body", "serif", 11, false, false, 0},        {"heading1", "Heading 1", "sans", 20, true, false, 0},
    {"heading2", "Heading 2", "sans", 16, true, false, 0}, {"heading3", "Heading 3", "sans", 13, true, false, 0},
    {"list", "List", "serif", 11, false, false, 18},       {"quote", "Quote", "serif", 11, false, true, 24},
};

// Leaves its operations pending on success and on failure; `create` commits them or rolls them
// back.
vesk::Status write_schema(crdt::Document& doc, const CreateOptions& options) {
  VESK_TRY(doc.put(crdt::ROOT, schema::kMarker, crdt::Scalar(schema::kVersion)));
  // These keys must match the ones `open` looks up. A missing body key would make `create` fail at
  // its final `open`, after the commit.
  for (std::string_view key :
       {schema::kBody, schema::kHeader, schema::kFooter, schema::kComments, schema::kCommentReplies, schema::kChanges,
        schema::kNotes, schema::kBookmarks, schema::kStyles, schema::kStyleTombstones, schema::kMeta, schema::kBlobs}) {
    VESK_TRY(doc.put_object(crdt::ROOT, key, crdt::ObjType::Map));
  }
  // The styles map exists by now, so without built-in styles it is simply left empty.
  if (!options.builtin_styles) return vesk::ok();
  // Found by key while the edits are still pending, which works because reads see pending
  // operations.
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> styles, child(doc, crdt::ROOT, schema::kStyles, crdt::ObjType::Map));
  if (!styles) return vesk::Error("the styles map is missing");
  for (const BuiltinStyle& s : kBuiltinStyles) {
    VESK_ASSIGN_OR_RETURN(crdt::ObjId props, doc.put_object(*styles, s.id, crdt::ObjType::Map));
    VESK_TRY(doc.put(props, "name", crdt::Scalar(std::string(s.name))));
    VESK_TRY(doc.put(props, "font", crdt::Scalar(std::string(s.font))));
    VESK_TRY(doc.put(props, "size", crdt::Scalar(s.size)));
    VESK_TRY(doc.put(props, "bold", crdt::Scalar(s.bold)));
    VESK_TRY(doc.put(props, "italic", crdt::Scalar(s.italic)));
    // Only "list" (18) and "quote" (24) get an indent; for the others the property is absent, not
    // stored as 0.
    if (s.indent > 0) VESK_TRY(doc.put(props, "indent", crdt::Scalar(s.indent)));
  }
  return vesk::ok();
}

}  // namespace

ModelResult<Model> create(crdt::Document& doc, const CreateOptions& options) {
  auto marker = doc.get(crdt::ROOT, schema::kMarker);
  if (!marker) return DocModelError::engine(marker.error());
  // Any value under the marker key refuses the call, even one `open` would reject, so an existing
  // schema is never overwritten.
  if (*marker) return DocModelError::invalid("the document already has a qdoc schema");
  // Pending edits would otherwise be committed as part of the genesis, or be thrown away by the
  // rollback below.
  if (doc.pending_ops() != 0) {
    return DocModelError::invalid("the document has uncommitted edits");
  }
  if (auto written = write_schema(doc, options); !written) {
    // Drops a half-written schema. As nothing was pending on entry, only the operations of
    // `write_schema` are lost.
    doc.rollback();
    return DocModelError::engine(written.error());
  }
  history::commit_stamped_with_message(doc, std::string(history::kSchemaGenesisMessage));
  // Reading the schema back yields the map ids and puts the new document through the same checks
  // as any other.
  return open(doc, crdt::ROOT);
}

}  // namespace qdoc::model
