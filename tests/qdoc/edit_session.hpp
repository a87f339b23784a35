#pragma once
// An edit session over one replica, for the DocMut tests: the model opened
// and ids drawn from the document's own seed.

#include "runtime/qdoc/qdoc.hpp"

namespace qdoc::testing {

struct Session {
  explicit Session(crdt::Document& doc)
      : doc(doc), model(*model::open(doc)), mut(doc, model, *model::seeded_id_gen(doc, model)) {}
  // The document as the session's model reads it now.
  model::Materialized read() { return *model::materialize(doc, mut.model()); }
  crdt::Document& doc;
  model::Model model;
  DocMut mut;
};

}  // namespace qdoc::testing
