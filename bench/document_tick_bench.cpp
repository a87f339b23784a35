// What the agent does with a shared document each time it changes, on
// documents of about 600, 6,000 and 60,000 blocks: take a peer's keystroke
// and look for an instruction (what a tick does), and the parts on their own:
// materialise, look for an instruction, build the word processor's
// catalogue, and save and load the replica.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "apps/agent/session/instructions.hpp"
#include "apps/agent/session/replica.hpp"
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

void Catalogue(benchmark::State& state) {
  Fixture f = load(static_cast<int>(state.range(0)));
  word_processor::WordProcessorView view;
  for (auto _ : state) benchmark::DoNotOptimize(word_processor::build_action_catalogue(view, f.doc));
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

// 100 sections are about 600 blocks.
BENCHMARK(PeerKeystroke)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Materialize)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(FindInstruction)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Catalogue)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SaveAndLoad)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
