// The agent's own functions behind the rows of APP_ADAPTERS (adapters.cpp).

#include "apps/agent/session/adapter_slots.hpp"

#include "apps/chat/catalogue.hpp"
#include "apps/chat/dispatch.hpp"
#include "apps/chat/layout.hpp"
#include "apps/chat/live_chat.hpp"
#include "apps/photos/catalogue.hpp"
#include "apps/photos/claims.hpp"
#include "apps/photos/dispatch.hpp"
#include "apps/word-processor/catalogue.hpp"
#include "runtime/base/text.hpp"
#include "runtime/qdoc/model.hpp"

namespace vesk_agent {

namespace {

// 0 and every code other than 1 and 2 mean the body.
word_processor::Region region_of(uint8_t code) {
  switch (code) {
    case 1: return word_processor::Region::Header;
    case 2: return word_processor::Region::Footer;
    default: return word_processor::Region::Body;
  }
}

}  // namespace

bool qdoc_model_opens(const crdt::Document& doc) { return qdoc::model::open(doc).has_value(); }

word_processor::WordProcessorView wp_view_from_agent_view(const AgentView& view, const crdt::Document& doc) {
  word_processor::WordProcessorView wp;
  if (view.caret_block) {
    wp.caret_block = *view.caret_block;
  } else if (auto model = qdoc::model::open(doc)) {
    // When the order cannot be read or is empty, caret_block stays empty, as it does when the
    // model does not open.
    if (auto order = qdoc::model::blocks_in_order(doc, *model); order && !order->empty())
      wp.caret_block = order->front();
  }
  if (!view.target_blocks.empty()) {
    wp.blocks = view.target_blocks;
  } else if (!wp.caret_block.empty()) {
    // Reached only with a caret block, so an empty id never becomes a target; without one, blocks
    // stays empty.
    wp.blocks = {wp.caret_block};
  }
  wp.spans = view.spans;
  wp.selection = view.selection;
  wp.caret_offset = view.caret_offset;
  wp.region = region_of(view.region);
  return wp;
}

std::vector<vesk_actions::Resource> wp_adapter_resources(const AgentView& view, const crdt::Document& doc) {
  return word_processor::build_action_catalogue(wp_view_from_agent_view(view, doc), doc);
}

std::optional<std::string> wp_adapter_content_to_open(const AgentView& view, const crdt::Document& doc) {
  auto model = qdoc::model::open(doc);
  if (!model) return std::nullopt;
  auto body = qdoc::model::materialize_region(doc, *model, qdoc::Region::Body);
  if (!body) return std::nullopt;
  // Points into `body`, which must stay alive and unchanged until the return. Images in headers
  // and footers are not among them, since only the body is read.
  std::vector<const qdoc::model::Block*> images;
  for (const qdoc::model::Block& b : *body)
    if (b.kind == "image") images.push_back(&b);
  // A missing attribute, one that is not text and an empty text all count as no blob.
  auto blob_of = [](const qdoc::model::Block& b) -> std::optional<std::string> {
    const qdoc::AttrValue* blob = b.attr("blob");
    const std::string* text = blob ? blob->as_str() : nullptr;
    if (!text || text->empty()) return std::nullopt;
    return *text;
  };
  // The images are the outer loop, so their order in the body decides, not the order of the
  // targets: with images A then B and targets B, A, the answer is A's blob. If A has none, the
  // answer is none and B is not tried.
  for (const qdoc::model::Block* image : images) {
    for (const std::string& target : view.target_blocks)
      if (image->id == target) return blob_of(*image);
  }
  // Also reached when the targets are all other kinds of block. Two or more images with none
  // targeted give no answer, as nothing tells which is meant.
  if (images.size() == 1) return blob_of(*images.front());
  return std::nullopt;
}

OwnChatUser own_chat_user(std::span<const chat::UserSummary> users, std::string_view agent_name) {
  OwnChatUser own;
  // Without this return, an empty name would match an agent user whose name is empty too.
  if (agent_name.empty()) return own;
  for (const chat::UserSummary& u : users) {
    if (!u.agent || !vesk::text::eq_ignore_ascii_case(u.name, agent_name)) continue;
    // A second match drops the id already found and ends the search: agent users "Helper" and
    // "HELPER" give no id and unclear set, whatever their order.
    if (own.id) return OwnChatUser{std::nullopt, true};
    own.id = u.id;
  }
  return own;
}

// Drops the unclear flag, so a caller that must tell no match from several needs own_chat_user.
std::optional<std::string> agent_chat_user(std::span<const chat::UserSummary> users, std::string_view agent_name) {
  return own_chat_user(users, agent_name).id;
}

OwnChatUser own_chat_user_of(const crdt::Document& chat_doc, std::string_view agent_name) {
  std::vector<chat::UserSummary> users;
  for (const chat::ChatUser& u : chat::read_chat_users(chat_doc)) users.push_back({u.id, u.name, u.agent});
  return own_chat_user(users, agent_name);
}

std::string why_own_chat_user_lost(std::span<const chat::UserSummary> users, std::string_view agent_name,
                                   const std::string& fixed) {
  const std::string took = "the chat user I took as my own when I first read this chat (" + fixed + ")";
  // The same test as in own_chat_user; the two must stay alike, or a user just taken as the
  // agent's own could at once be reported lost.
  auto passes = [&](const chat::UserSummary& u) {
    return u.agent && vesk::text::eq_ignore_ascii_case(u.name, agent_name);
  };
  const chat::UserSummary* mine = nullptr;
  for (const chat::UserSummary& u : users)
    if (u.id == fixed) mine = &u;
  // The checks run from gone to flag to name to rival, and only the first that fails is reported.
  if (!mine) return took + " is gone";
  if (!mine->agent) return took + " is no longer marked an agent";
  // The flag is known to be set by now, so only the name can fail the test.
  if (!passes(*mine)) return took + " is no longer named " + std::string(agent_name);
  for (const chat::UserSummary& u : users)
    if (u.id != fixed && passes(u)) return "another chat user (" + u.id + ") now also passes for my own";
  return std::string();
}

namespace {

std::vector<vesk_actions::Resource> chat_resources_read(const AgentView& view, const crdt::Document& doc,
                                                        chat::LiveChat& reading) {
  // Must come first: workspaces, channels and users below are all taken from the reading, and
  // `first` refers into it, so it must not be updated again before the return.
  reading.update(doc);
  if (reading.workspaces().empty()) return {};
  const chat::ChatWorkspace& first = reading.workspaces().front();
  chat::ChatCatalogueView chat_view;
  chat_view.workspace = first.id;
  chat_view.workspace_name = first.name;
  // Channels are narrowed to the first workspace, while the users are passed on unfiltered.
  for (const chat::ChatChannel& c : reading.channels())
    if (c.workspace == first.id) chat_view.channels.push_back({c.id, c.name, c.kind, c.archived});
  for (const chat::ChatUser& u : reading.users()) chat_view.users.push_back({u.id, u.name, u.agent});
  // Having a value is what counts as fixed, even if it is empty: an empty id means the agent acts
  // as nobody, and no search by name follows.
  if (view.own_chat_user) {
    chat_view.acting_user = *view.own_chat_user;
    chat_view.acting_user_unclear = view.own_chat_user_unclear;
    if (!chat_view.acting_user.empty()) {
      chat_view.acting_user_lost = why_own_chat_user_lost(chat_view.users, view.agent_name, chat_view.acting_user);
      // Clearing the id makes the agent act as nobody, while acting_user_lost keeps the reason for
      // the catalogue.
      if (!chat_view.acting_user_lost.empty()) chat_view.acting_user.clear();
    }
  } else {
    // No user is fixed yet, so one is looked up by name among the users just read.
    OwnChatUser own = own_chat_user(chat_view.users, view.agent_name);
    chat_view.acting_user = own.id.value_or("");
    chat_view.acting_user_unclear = own.unclear;
  }
  return chat::chat_resources(chat_view, doc, reading);
}

}  // namespace

std::vector<vesk_actions::Resource> chat_adapter_resources(const AgentView& view, const crdt::Document& doc) {
  // Lives for this call only, so the chat is read from scratch each time; the live variant keeps
  // its reading in `live`.
  chat::LiveChat reading;
  return chat_resources_read(view, doc, reading);
}

std::vector<vesk_actions::Resource> chat_adapter_live_resources(const AgentView& view, const crdt::Document& doc,
                                                                LiveReading& live) {
  return chat_resources_read(view, doc, live.chat);
}

void chat_adapter_live_decoders(vesk_actions::ActionRegistry& registry, LiveReading& live) {
  // The same live.chat that chat_adapter_live_resources brings up to date.
  chat::register_chat_action_decoder(registry, live.chat);
}

// Has to compare every view field chat_resources_read uses. One read there but missing here would
// let a catalogue built for another view pass as current.
bool chat_same_catalogue_view(const AgentView& a, const AgentView& b) {
  return a.agent_name == b.agent_name && a.own_chat_user == b.own_chat_user &&
         a.own_chat_user_unclear == b.own_chat_user_unclear;
}

bool photos_adapter_claims(const crdt::Document& doc) { return !photos::lacks_photos_edit_state(doc); }

std::vector<vesk_actions::Resource> photos_adapter_resources(const AgentView&, const crdt::Document& doc) {
  return photos::photos_resource_list(doc);
}

std::vector<vesk_actions::Resource> photos_adapter_live_resources(const AgentView&, const crdt::Document& doc,
                                                                  LiveReading& live) {
  return photos::photos_resource_list(doc, live.library);
}

void photos_adapter_live_decoders(vesk_actions::ActionRegistry& registry, LiveReading& live) {
  photos::register_photos_action_decoder(registry, live.library);
}

// Holds as long as both photos resource functions ignore their view; if one starts to read it, the
// fields it reads must be compared here.
bool photos_same_catalogue_view(const AgentView&, const AgentView&) { return true; }

std::optional<std::string> no_content_to_open(const AgentView&, const crdt::Document&) { return std::nullopt; }

}  // namespace vesk_agent
