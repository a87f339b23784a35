// What the agent does with a shared document each time it changes, on
// documents of about 600, 6,000 and 60,000 blocks: take a peer's keystroke
// and look for an instruction (what a tick does), and the parts on their own:
// materialise, look for an instruction, build the word processor's
// catalogue, and save and load the replica; for a photo library, build its
// catalogue and apply one action; and the chat's catalogue, over a chat of
// many messages; that catalogue through the reading the agent keeps, at a
// million messages, and what an instruction gathers before it decides, with
// and without a large library and chat beside the document.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "apps/agent/planning/discovery_tools.hpp"
#include "apps/agent/session/adapter_slots.hpp"
#include "apps/agent/session/instructions.hpp"
#include "apps/agent/session/offers.hpp"
#include "apps/agent/session/replica.hpp"
#include "apps/agent/session/startup.hpp"
#include "apps/chat/messages.hpp"
#include "apps/photos/apply.hpp"
#include "apps/photos/catalogue.hpp"
#include "apps/photos/library_doc.hpp"
#include "apps/word-processor/catalogue.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/qdoc.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "document-tick-bench: %s\n", what.c_str());
  std::exit(1);
}

// Sections of a heading, prose, bullets and a quote; the instruction last.
std::string markdown(int sections) {
  std::string md;
  for (int s = 0; s < sections; ++s) {
    md += "## Section " + std::to_string(s) + "\n\n";
    md += "Some *emphasised* prose with a [link](https://example.com/" + std::to_string(s) +
          ") and **strong** words, long enough to look like a real paragraph of notes.\n\n";
    for (int b = 0; b < 3; ++b) md += "- Lunch " + std::to_string(b) + " - 12:30 - Cafeteria\n";
    md += "\n> A quoted line\n\n";
  }
  md += "Vadade: turn the bullets into a table\n";
  return md;
}

struct Fixture {
  crdt::Document doc;
  qdoc::model::Model model;
};

Fixture make(int sections) {
  Fixture f;
  f.doc.set_actor(crdt::ActorId("bench"));
  auto model = qdoc::model::create(f.doc);
  if (!model) fail("create the document");
  auto ids = qdoc::model::seeded_id_gen(f.doc, *model);
  if (!ids) fail("seed the ids");
  qdoc::DocMut mut(f.doc, *model, std::move(ids).value());
  if (auto blocks = qdoc::MarkdownCodec::import(markdown(sections), mut); !blocks) fail(blocks.error().display());
  qdoc::history::commit_stamped_with_message(f.doc, "import markdown");
  f.model = *model;
  return f;
}

// Building the larger documents takes a while: each size is made once.
const crdt::Bytes& saved(int sections) {
  static std::map<int, crdt::Bytes> cache;
  auto it = cache.find(sections);
  if (it == cache.end()) it = cache.emplace(sections, make(sections).doc.save()).first;
  return it->second;
}

Fixture load(int sections) {
  Fixture f;
  auto doc = crdt::Document::load(saved(sections));
  if (!doc) fail("load");
  f.doc = std::move(doc).value();
  f.doc.set_actor(crdt::ActorId("bench"));
  auto model = qdoc::model::open(f.doc);
  if (!model) fail("open");
  f.model = *model;
  return f;
}

// What a tick reads of the document replica: the first open instruction, in
// what the replica keeps of the document between ticks.
std::optional<vesk_agent::FoundBlock> tick_find(const vesk_agent::Replica& r, const std::set<std::string>& handled) {
  auto found = r.first_open_instruction("Vadade", handled);
  if (!found) fail("materialize");
  return *found;
}

void Materialize(benchmark::State& state) {
  Fixture f = load(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto m = qdoc::model::materialize(f.doc, f.model);
    if (!m) fail("materialize");
    benchmark::DoNotOptimize(m);
  }
}

void FindInstruction(benchmark::State& state) {
  Fixture f = load(static_cast<int>(state.range(0)));
  auto m = qdoc::model::materialize(f.doc, f.model);
  if (!m) fail("materialize");
  for (auto _ : state) {
    auto blocks = vesk_agent::collect_blocks(*m);
    auto replies = vesk_agent::agent_reply_blocks(f.doc, f.model, blocks, "Vadade");
    auto found = vesk_agent::find_open_instruction(blocks, "Vadade", {nullptr, &replies});
    if (!found) fail("no instruction found");
    benchmark::DoNotOptimize(found);
  }
}

// A peer types one character into a paragraph in the middle of the document;
// the agent applies the change and reads the document as its tick does.
void PeerKeystroke(benchmark::State& state) {
  const crdt::Bytes& bytes = saved(static_cast<int>(state.range(0)));
  auto agent = vesk_agent::Replica::load_claimed(bytes, "Vadade");
  if (!agent) fail("load the agent's replica");
  auto peer = crdt::Document::load(bytes);
  if (!peer) fail("load the peer's replica");
  peer->set_actor(crdt::ActorId("peer"));
  auto model = qdoc::model::open(*peer);
  if (!model) fail("open");
  std::string block;
  {
    auto m = qdoc::model::materialize(*peer, *model);
    if (!m) fail("materialize");
    for (size_t i = m->body.size() / 2; i < m->body.size() && block.empty(); ++i)
      if (m->body[i].kind == "paragraph") block = m->body[i].id;
  }
  const std::set<std::string> handled;
  auto keystroke = [&] {
    qdoc::DocMut mut(*peer, *model, qdoc::IdGen(peer->actor().to_hex_string()));
    if (!mut.splice_text(block, 0, 0, "x")) fail("type");
    peer->commit();
    return peer->save_incremental();
  };
  // The ticks before these: the first reading, and the first change taken
  // after the load (which hashes the loaded history once, to know what the
  // change builds on).
  if (!tick_find(*agent, handled)) fail("no instruction found");
  if (!agent->apply_incoming_changes(keystroke())) fail("the keystroke did not apply");
  for (auto _ : state) {
    state.PauseTiming();
    crdt::Bytes change = keystroke();
    state.ResumeTiming();
    if (!agent->apply_incoming_changes(change)) fail("the keystroke did not apply");
    auto found = tick_find(*agent, handled);
    if (!found) fail("no instruction found");
    benchmark::DoNotOptimize(found);
  }
}

// The catalogue as the agent builds it for each instruction. The first one
// after a load also reads the loaded history once (its revisions need it),
// which the agent pays once per replica: it is built once before the rounds,
// so that what a round costs does not depend on how many rounds there are,
// and measured on its own by CatalogueAfterLoad.
void Catalogue(benchmark::State& state) {
  Fixture f = load(static_cast<int>(state.range(0)));
  word_processor::WordProcessorView view;
  benchmark::DoNotOptimize(word_processor::build_action_catalogue(view, f.doc));
  for (auto _ : state) benchmark::DoNotOptimize(word_processor::build_action_catalogue(view, f.doc));
}

// The first catalogue of a replica just loaded, the load itself not counted.
void CatalogueAfterLoad(benchmark::State& state) {
  word_processor::WordProcessorView view;
  for (auto _ : state) {
    state.PauseTiming();
    Fixture f = load(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(word_processor::build_action_catalogue(view, f.doc));
    state.PauseTiming();
    f = Fixture{};
    state.ResumeTiming();
  }
}

void SaveAndLoad(benchmark::State& state) {
  Fixture f = load(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto bytes = f.doc.save();
    auto again = crdt::Document::load(bytes);
    if (!again) fail("load");
    benchmark::DoNotOptimize(again);
    state.counters["bytes"] = static_cast<double>(bytes.size());
  }
}

// A library of `n` photographs with folders, people, tags, capture days and
// places spread over them, a tenth of them favourites.
crdt::Document photo_library(int n) {
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("bench"));
  photos::PhotoLibrary library;
  for (int i = 0; i < n; ++i) {
    photos::LibraryPhoto p;
    std::string key = std::to_string(i);
    p.image = photos::OpenImage{"IMG_" + key + ".jpg", "IMG_" + key + ".jpg", 4000, 3000, std::nullopt};
    p.id = "photos.photo:path:IMG_" + key + ".jpg";
    p.favorite = i % 10 == 0;
    p.folder = "Folder " + std::to_string(i % 40);
    p.people = {"Person " + std::to_string(i % 30)};
    p.tags = {"tag" + std::to_string(i % 50), "tag" + std::to_string((i + 7) % 50)};
    p.captured_at = std::to_string(2018 + i / 365 % 8) + "-" + (i / 30 % 12 < 9 ? "0" : "") +
                    std::to_string(i / 30 % 12 + 1) + "-1" + std::to_string(i % 9) + "T12:00:00Z";
    p.location = photos::PhotoLocation{47.0 + (i % 60) * 0.01, 8.0 + (i % 60) * 0.01, std::nullopt, {}};
    library.photos.push_back(std::move(p));
  }
  if (!photos::save_library(doc, library)) fail("save the photo library");
  doc.commit();
  return doc;
}

// A chat of `channels` text channels in one workspace holding `messages`
// messages between them, every fifth a reply, and the agent's own user. The
// messages are written in the chat's layout directly: posting them one by one
// checks each new id against every message there is.
crdt::Document make_chat(int channels, int messages) {
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("bench"));
  auto check = [](const vesk::Status& st, const char* what) {
    if (!st) fail(what);
  };
  auto made = [](vesk::Result<crdt::ObjId> r, const char* what) {
    if (!r) fail(what);
    return *r;
  };
  check(doc.put(crdt::ROOT, "seeded", true), "seeded");
  auto ws = made(doc.put_object(crdt::ROOT, "workspaces", crdt::ObjType::Map), "workspaces");
  auto w = made(doc.put_object(ws, "w", crdt::ObjType::Map), "workspace");
  check(doc.put(w, "name", std::string("Team")), "name");
  auto users = made(doc.put_object(crdt::ROOT, "users", crdt::ObjType::Map), "users");
  for (const char* name : {"Ann", "Bo", "Vadade"}) {
    auto u = made(doc.put_object(users, std::string("u_") + name, crdt::ObjType::Map), "user");
    check(doc.put(u, "name", std::string(name)), "user name");
    check(doc.put(u, "agent", std::string(name) == "Vadade"), "agent");
  }
  auto chans = made(doc.put_object(crdt::ROOT, "channels", crdt::ObjType::Map), "channels");
  auto lists = made(doc.put_object(crdt::ROOT, "messages", crdt::ObjType::Map), "messages");
  std::vector<crdt::ObjId> per_channel;
  for (int c = 0; c < channels; ++c) {
    const std::string id = "c" + std::to_string(c);
    auto ch = made(doc.put_object(chans, id, crdt::ObjType::Map), "channel");
    check(doc.put(ch, "workspace", std::string("w")), "workspace");
    check(doc.put(ch, "name", "channel " + std::to_string(c)), "channel name");
    check(doc.put(ch, "kind", std::string("text")), "kind");
    check(doc.put(ch, "order", int64_t{c}), "order");
    per_channel.push_back(made(doc.put_object(lists, id, crdt::ObjType::List), "list"));
  }
  std::vector<uint64_t> lengths(per_channel.size(), 0);
  for (int m = 0; m < messages; ++m) {
    const size_t c = static_cast<size_t>(m % channels);
    auto msg = made(doc.insert_object(per_channel[c], lengths[c]++, crdt::ObjType::Map), "message");
    check(doc.put(msg, "id", "m" + std::to_string(m)), "id");
    check(doc.put(msg, "author", std::string(m % 2 ? "u_Ann" : "u_Bo")), "author");
    check(doc.put(msg, "ts", int64_t{1'700'000'000} + m), "ts");
    check(doc.put(msg, "parent", m % 5 == 4 ? "m" + std::to_string(m - 4) : std::string()), "parent");
    check(doc.put(msg, "edited", false), "edited");
    auto text = made(doc.put_object(msg, "text", crdt::ObjType::Text), "text");
    check(doc.splice_text(text, 0, 0, "A message of the usual length about lunch, " + std::to_string(m)), "splice");
  }
  doc.commit();
  return doc;
}

// The catalogue after a change of one photograph, as the agent builds it for
// an instruction that follows a peer's change. The first one reads the whole
// library and is built before the rounds.
void PhotoCatalogue(benchmark::State& state) {
  crdt::Document doc = photo_library(static_cast<int>(state.range(0)));
  const agent_provider_config::ProviderConfig config;
  photos::LiveLibrary live;
  benchmark::DoNotOptimize(photos::photos_resource_list(doc, live, config));
  bool favorite = false;
  for (auto _ : state) {
    state.PauseTiming();
    favorite = !favorite;
    if (!photos::rules::set_favorite(doc, live, {"photos.photo:path:IMG_3.jpg", favorite})) fail("apply SetFavorite");
    doc.commit();
    state.ResumeTiming();
    benchmark::DoNotOptimize(photos::photos_resource_list(doc, live, config));
  }
}

// Marks one photograph favourite and drops the change, so every round does
// the same work.
void PhotoApply(benchmark::State& state) {
  crdt::Document doc = photo_library(static_cast<int>(state.range(0)));
  const photos::PhotosAction::SetFavorite action{"photos.photo:path:IMG_1.jpg", true};
  photos::LiveLibrary live;
  if (!photos::rules::set_favorite(doc, live, action)) fail("apply SetFavorite");
  doc.rollback();
  for (auto _ : state) {
    if (!photos::rules::set_favorite(doc, live, action)) fail("apply SetFavorite");
    benchmark::DoNotOptimize(doc.rollback());
  }
}

void ChatCatalogue(benchmark::State& state) {
  crdt::Document doc = make_chat(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  vesk_agent::AgentView view;
  view.agent_name = "Vadade";
  for (auto _ : state) {
    auto resources = vesk_agent::chat_adapter_resources(view, doc);
    if (resources.empty()) fail("no chat catalogue");
    benchmark::DoNotOptimize(resources);
  }
}

// ---- the chat at a million messages, and an instruction's offers beside
// large peers ----

// The chat of 50 channels and `messages` messages, made once per size.
const crdt::Bytes& saved_chat(int messages) {
  static std::map<int, crdt::Bytes> cache;
  auto it = cache.find(messages);
  if (it == cache.end()) it = cache.emplace(messages, make_chat(50, messages).save()).first;
  return it->second;
}

crdt::Document load_chat(int messages) {
  auto doc = crdt::Document::load(saved_chat(messages));
  if (!doc) fail("load the chat");
  doc->set_actor(crdt::ActorId("bench"));
  return std::move(doc).value();
}

// A peer's message, as it reaches the agent's replica: the next one in
// channel c7.
void post_one(crdt::Document& doc, int n) {
  chat::ChatMessage m;
  m.author = "u_Ann";
  m.ts = 1'800'000'000 + n;
  m.text = "one more about lunch";
  if (!chat::insert_new_message(doc, "c7", "p" + std::to_string(n), m)) fail("the peer's message was not written");
  doc.commit();
}

// The chat's catalogue as the agent builds it for each instruction, through
// the reading it keeps of the replica; arg 1: a peer posted a message since
// the last one.
void ChatCatalogueKept(benchmark::State& state) {
  crdt::Document doc = load_chat(static_cast<int>(state.range(0)));
  vesk_agent::AgentView view;
  view.agent_name = "Vadade";
  vesk_agent::LiveReading live;
  benchmark::DoNotOptimize(vesk_agent::chat_adapter_live_resources(view, doc, live));
  int n = 0;
  for (auto _ : state) {
    if (state.range(1)) {
      state.PauseTiming();
      post_one(doc, n++);
      state.ResumeTiming();
    }
    auto resources = vesk_agent::chat_adapter_live_resources(view, doc, live);
    if (resources.empty()) fail("no chat catalogue");
    benchmark::DoNotOptimize(resources);
  }
}

// The first catalogue of a chat replica just loaded, which reads every
// channel's messages for their counts (the load itself not counted), beside
// arg 1: the same whole reading of that replica once it has been read before.
void ChatCatalogueFirst(benchmark::State& state) {
  vesk_agent::AgentView view;
  view.agent_name = "Vadade";
  for (auto _ : state) {
    state.PauseTiming();
    crdt::Document doc = load_chat(static_cast<int>(state.range(0)));
    if (state.range(1)) benchmark::DoNotOptimize(vesk_agent::chat_adapter_resources(view, doc));
    vesk_agent::LiveReading live;
    state.ResumeTiming();
    benchmark::DoNotOptimize(vesk_agent::chat_adapter_live_resources(view, doc, live));
    state.PauseTiming();
    doc = crdt::Document();
    state.ResumeTiming();
  }
}

// What an instruction gathers before it decides, as carry_out_instruction
// does: the local offers of every replica and the planning context's
// resources, for a document of about 600 blocks. Arg 0: a library of
// 100,000 photographs and a chat of 1,000,000 messages beside it, as peer
// replicas whose catalogues were built before (by the instruction before).
// Arg 1: each replica's catalogue kept for the instruction (0: built for
// each question, as the agent did before, each from a whole reading).
void InstructionOffers(benchmark::State& state) {
  auto document = vesk_agent::Replica::load_claimed(saved(100), "Vadade");
  if (!document) fail("load the document replica");
  std::vector<vesk_agent::Replica> peers;
  if (state.range(0)) {
    peers.push_back(
        vesk_agent::Replica::load_for_peer_app(vesk_agent::APP_ADAPTERS[2], photo_library(100'000), "Vadade"));
    peers.push_back(
        vesk_agent::Replica::load_for_peer_app(vesk_agent::APP_ADAPTERS[1], load_chat(1'000'000), "Vadade"));
  }
  const vesk_ui::PermissionContext permissions = vesk_agent::agent_permissions("Vadade", "zz.vesk.word-processor");
  vesk_agent::AgentView view;
  view.agent_name = "Vadade";
  const bool kept = state.range(1) != 0;
  auto gather = [&] {
    std::vector<vesk_agent::OfferSource> sources;
    document->catalogue.clear();
    sources.push_back(kept ? document->offer_source()
                           : vesk_agent::OfferSource{document->adapter, &document->document});
    for (vesk_agent::Replica& peer : peers) {
      peer.catalogue.clear();
      sources.push_back(kept ? peer.offer_source() : vesk_agent::OfferSource{peer.adapter, &peer.document});
    }
    auto offers = vesk_agent::survey_openings(sources, view, permissions);
    std::vector<vesk_agent::PlanningResource> resources;
    for (const vesk_agent::OfferSource& source : sources) {
      std::vector<vesk_actions::Resource> scratch;
      for (auto& r : vesk_agent::collect_resources(source.resources(view, scratch))) resources.push_back(std::move(r));
    }
    benchmark::DoNotOptimize(offers);
    benchmark::DoNotOptimize(resources);
  };
  gather();
  for (auto _ : state) gather();
}

// 100 sections are about 600 blocks.
BENCHMARK(PeerKeystroke)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Materialize)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(FindInstruction)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Catalogue)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(CatalogueAfterLoad)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SaveAndLoad)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(PhotoCatalogue)->Arg(2000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(PhotoApply)->Arg(2000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);
// Channels, messages.
BENCHMARK(ChatCatalogue)
    ->Args({5, 200})
    ->Args({50, 0})
    ->Args({50, 20000})
    ->Args({50, 1'000'000})
    ->Unit(benchmark::kMicrosecond);
// Messages, whether one was posted since the last catalogue.
BENCHMARK(ChatCatalogueKept)->Args({1'000'000, 0})->Args({1'000'000, 1})->Unit(benchmark::kMicrosecond);
// Messages, whether the replica was read once before.
BENCHMARK(ChatCatalogueFirst)->Args({1'000'000, 0})->Args({1'000'000, 1})->Iterations(3)->Unit(benchmark::kMillisecond);
// Large peers beside the document, catalogues kept.
BENCHMARK(InstructionOffers)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
