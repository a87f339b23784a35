#pragma once
// One row of the application table as the planners read it: an application's
// package id, noun and short name, and the plain functions through which its
// documents are claimed and offer their catalogue, with the agent's view those
// functions are given. The table's rows themselves are the session's
// (session/adapters.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/live_chat.hpp"
#include "apps/photos/live_library.hpp"
#include "apps/word-processor/field_types.hpp"
#include "apps/word-processor/view.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/actions/resource.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/model.hpp"

namespace vesk_agent {

// A selection as the agent sees it, offsets in characters: the word
// processor's, as the spans are.
using Selection = word_processor::ViewSelection;

// What the agent hands to an application's catalogue: the instruction's block
// as target and caret, nothing selected, and the agent's own name, by which an
// application that keeps its own users (the chat) knows which one is the agent.
struct AgentView {
  std::vector<std::string> target_blocks;
  std::vector<word_processor::Span> spans;
  std::optional<std::string> caret_block;
  std::optional<Selection> selection;
  std::optional<std::string> further;     // carried along, read by no application
  std::optional<std::string> extra_path;  // a copy of the options' extra path
  uint64_t caret_offset = 0;
  uint8_t region = 0;      // 0 = the body
  std::string agent_name;  // the options' name
  // The chat user the agent took as its own when it first read the chat (""
  // when it found none, or more than one: `own_chat_user_unclear`); none
  // before it read one.
  std::optional<std::string> own_chat_user;
  bool own_chat_user_unclear = false;
  bool operator==(const AgentView&) const = default;
};

// What a replica keeps of its document from one reading to the next, so that
// the next reads again only what changed since: its application's live
// reading. The replica owns it and hands it to its row's functions (and the
// word processor's tree to the word processor's apply); each brings its own
// up to date with the document it is given, and tells a document it did not
// read last by the engine's state marks.
struct LiveReading {
  qdoc::model::LiveTree tree;   // the word processor's
  chat::LiveChat chat;          // the chat's
  photos::LiveLibrary library;  // the photo library's
};

struct AppAdapter {
  std::string_view package_id;
  std::string_view noun;        // "the word processor"
  std::string_view short_name;  // "word-processor": peer replica key, application of local offers
  bool (*claims)(const crdt::Document&);
  std::vector<vesk_actions::Resource> (*resources)(const AgentView&, const crdt::Document&);
  void (*register_decoders)(vesk_actions::ActionRegistry&);
  std::optional<std::string> (*content_to_open)(const AgentView&, const crdt::Document&);
  bool is_document_app;
  // The same resources as `resources`, reading the document through the
  // replica's live reading; none: `resources` is used.
  std::vector<vesk_actions::Resource> (*live_resources)(const AgentView&, const crdt::Document&,
                                                        LiveReading& live) = nullptr;
  // Registers the application's decoder as `register_decoders` does, its
  // actions applied through the replica's live reading (which outlives them);
  // none: they read the document whole.
  void (*register_live_decoders)(vesk_actions::ActionRegistry&, LiveReading& live) = nullptr;
  // Whether the catalogue is the same for both views, the document being the
  // same; none: only for equal views.
  bool (*same_catalogue_view)(const AgentView&, const AgentView&) = nullptr;

  // The row that claims a document: the applications that are not the
  // document application first, in table order, then the document application.
  // Defined beside the table (session/adapters.cpp).
  static const AppAdapter* claiming(const crdt::Document& doc);
};

}  // namespace vesk_agent
