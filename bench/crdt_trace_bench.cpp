// crdt-trace-bench TRACE.json.gz [--limit N] [--save FILE]
//
// Replays an editing trace through the engine, each transaction of the trace
// committed as its own change, then saves, loads and merges, times the first
// local change after a load and one-op changes saved and loaded
// incrementally (medians, in microseconds), and prints one JSON line with the
// timings, the saved size and the peak memory. The trace is
// streamed from its file into compact arrays (never held as JSON) and freed
// before the save, so the peak memory is mostly the engine's. Sequential
// traces are typed by one actor; concurrent ones by one actor per agent, each
// taking the others' changes as the trace's parents say. The final text must
// equal the trace's end content (or, with --limit, a plain replay of the same
// edits); otherwise the line says "ok":false and the exit status is 1.
// --save writes the saved document to FILE, for profiling load and merge alone.
//
// crdt-trace-bench --chat N [--per-message] instead builds a chat of N
// messages in 50 channels through the chat adapter's own code, all in one
// change as vesk-room's chat fixture makes it (--per-message: each message a
// change of its own, by its author, as people post them), saves and loads it,
// and times the first local change after the load (a post through the
// adapter, committed) and a second one, and the merge of the loaded chat into
// a replica holding a change of its own.

#include <sys/resource.h>
#include <zlib.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/channels.hpp"
#include "apps/chat/messages.hpp"
#include "runtime/crdt/document.hpp"

namespace {

struct Patch {
  uint32_t pos = 0;
  uint32_t del = 0;
  uint32_t ins_off = 0;
  uint32_t ins_len = 0;
};

// A transaction's patches and parents run up to where the next one's begin.
struct Txn {
  int64_t time = 0;
  uint32_t agent = 0;
  uint32_t patch_begin = 0;
  uint32_t parent_begin = 0;
};

struct Trace {
  bool concurrent = false;
  uint32_t agents = 1;
  std::string end_content;
  std::string pool;
  std::vector<Patch> patches;
  std::vector<Txn> txns;
  std::vector<uint32_t> parents;
  uint32_t patch_end(size_t i) const {
    return i + 1 < txns.size() ? txns[i + 1].patch_begin : static_cast<uint32_t>(patches.size());
  }
  uint32_t parent_end(size_t i) const {
    return i + 1 < txns.size() ? txns[i + 1].parent_begin : static_cast<uint32_t>(parents.size());
  }
  // Everything but the end content, memory given back to the system.
  void drop_edits() {
    pool = std::string();
    patches = std::vector<Patch>();
    txns = std::vector<Txn>();
    parents = std::vector<uint32_t>();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }
};

// "2021-04-19T06:06:58.219Z" or "2023-11-22T03:57:32+00:00" -> ms since the epoch.
int64_t parse_time(const std::string& s) {
  std::tm tm{};
  int ms = 0;
  if (s.size() < 19) return 0;
  tm.tm_year = std::atoi(s.substr(0, 4).c_str()) - 1900;
  tm.tm_mon = std::atoi(s.substr(5, 2).c_str()) - 1;
  tm.tm_mday = std::atoi(s.substr(8, 2).c_str());
  tm.tm_hour = std::atoi(s.substr(11, 2).c_str());
  tm.tm_min = std::atoi(s.substr(14, 2).c_str());
  tm.tm_sec = std::atoi(s.substr(17, 2).c_str());
  if (s.size() > 20 && s[19] == '.') ms = std::atoi(s.substr(20, 3).c_str());
  return static_cast<int64_t>(timegm(&tm)) * 1000 + ms;
}

// Streams the JSON into the compact trace above: the document tree of a large
// trace would take far more memory than the engine itself.
class TraceReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TraceReader(Trace& t) : t_(t) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t v) override { return number(static_cast<uint64_t>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(v); }
  bool number_float(number_float_t v, const string_t&) override { return number(static_cast<uint64_t>(v)); }
  bool binary(binary_t&) override { return true; }
  bool string(string_t& s) override {
    if (depth_ == 1 && key_[1] == "endContent") t_.end_content = s;
    if (depth_ == 1 && key_[1] == "kind") t_.concurrent = s == "concurrent";
    if (in_txn() && depth_ == 3 && (key_[3] == "time" || key_[3] == "timestamp")) t_.txns.back().time = parse_time(s);
    if (in_patch() && field_ == 2) {
      Patch& p = t_.patches.back();
      p.ins_off = static_cast<uint32_t>(t_.pool.size());
      p.ins_len = static_cast<uint32_t>(s.size());
      t_.pool += s;
    }
    if (in_patch()) ++field_;
    return true;
  }
  bool start_object(std::size_t) override {
    ++depth_;
    key_.resize(depth_ + 1);
    if (depth_ == 3 && key_[1] == "txns") {
      t_.txns.emplace_back();
      Txn& x = t_.txns.back();
      x.patch_begin = static_cast<uint32_t>(t_.patches.size());
      x.parent_begin = static_cast<uint32_t>(t_.parents.size());
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    key_.resize(depth_ + 1);
    key_[depth_].clear();
    if (in_patch()) {
      t_.patches.emplace_back();
      field_ = 0;
    }
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    key_[depth_] = k;
    return true;
  }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& e) override {
    std::fprintf(stderr, "trace: bad JSON at %zu: %s\n", pos, e.what());
    return false;
  }

 private:
  // depth 1: top object; 2: txns array; 3: a txn; 4: its patches array; 5: a patch.
  bool in_txn() const { return depth_ >= 3 && key_[1] == "txns"; }
  bool in_patch() const { return depth_ == 5 && in_txn() && key_[3] == "patches"; }
  bool number(uint64_t v) {
    if (depth_ == 1 && key_[1] == "numAgents") t_.agents = static_cast<uint32_t>(v);
    if (in_txn() && depth_ == 3 && key_[3] == "agent") t_.txns.back().agent = static_cast<uint32_t>(v);
    if (in_txn() && depth_ == 4 && key_[3] == "parents") t_.parents.push_back(static_cast<uint32_t>(v));
    if (in_patch()) {
      if (field_ == 0) t_.patches.back().pos = static_cast<uint32_t>(v);
      if (field_ == 1) t_.patches.back().del = static_cast<uint32_t>(v);
      ++field_;
    }
    return true;
  }
  Trace& t_;
  int depth_ = 0;
  int field_ = 0;
  std::vector<std::string> key_{1};
};

// The inflated bytes of a gzip file, read as a stream.
class GzStreamBuf : public std::streambuf {
 public:
  explicit GzStreamBuf(gzFile f) : f_(f) {}
  bool failed() const { return failed_; }

 protected:
  int_type underflow() override {
    int n = gzread(f_, buf_, sizeof buf_);
    if (n < 0) failed_ = true;
    if (n <= 0) return traits_type::eof();
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  gzFile f_;
  char buf_[1 << 16];
  bool failed_ = false;
};

bool read_trace(const char* path, Trace& t) {
  gzFile f = gzopen(path, "rb");
  if (!f) return false;
  GzStreamBuf buf(f);
  std::istream in(&buf);
  TraceReader reader(t);
  bool ok = nlohmann::json::sax_parse(in, &reader) && !buf.failed();
  gzclose(f);
  return ok;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double us_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

long peak_rss_kb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// A plain replay of the first edits, for checking a shortened run.
std::string reference_text(const Trace& t, size_t txns) {
  std::u32string s;
  for (size_t i = 0; i < txns; ++i)
    for (uint32_t k = t.txns[i].patch_begin; k < t.patch_end(i); ++k) {
      const Patch& p = t.patches[k];
      std::u32string ins;
      std::string_view in(t.pool.data() + p.ins_off, p.ins_len);
      for (size_t b = 0; b < in.size();) {
        unsigned char c = static_cast<unsigned char>(in[b]);
        int len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
        for (int j = 1; j < len; ++j) cp = (cp << 6) | (static_cast<unsigned char>(in[b + j]) & 0x3f);
        ins += cp;
        b += static_cast<size_t>(len);
      }
      s.replace(p.pos, p.del, ins);
    }
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

std::string text_at_root(const crdt::Document& d) {
  auto v = d.get(crdt::ROOT, "text");
  if (!v || !*v || !(**v).object()) return {};
  auto t = d.text(*(**v).object());
  return t ? *t : std::string();
}

struct Result {
  nlohmann::ordered_json line;
  bool ok = true;
};

const char* g_save_to = nullptr;

void apply_txn(crdt::Document& d, const crdt::ObjId& text, const Trace& t, size_t i) {
  const Txn& x = t.txns[i];
  for (uint32_t k = x.patch_begin; k < t.patch_end(i); ++k) {
    const Patch& p = t.patches[k];
    auto st = d.splice_text(text, p.pos, p.del, std::string_view(t.pool.data() + p.ins_off, p.ins_len));
    if (!st) {
      std::fprintf(stderr, "splice failed: %s\n", st.error().display().c_str());
      std::exit(2);
    }
  }
  d.commit(crdt::CommitOptions{std::nullopt, x.time});
}

// The median of some timings.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// One-op changes as replicas exchange them: `typist` types a character at
// the end of its text and commits, saves the change incrementally, and
// `reader` loads it; each step timed on its own, in microseconds.
void sync_rounds(crdt::Document& typist, crdt::Document& reader, Result& r) {
  constexpr int kRounds = 2000;
  auto v = typist.get(crdt::ROOT, "text");
  if (!v || !*v || !(**v).object()) {
    r.ok = false;
    return;
  }
  const crdt::ObjId text = *(**v).object();
  (void)typist.save_incremental();
  std::vector<double> save_us, load_us;
  for (int i = 0; i < kRounds; ++i) {
    const uint64_t len = typist.length(text).value_or(0);
    if (!typist.splice_text(text, len, 0, i % 10 == 9 ? " " : "x")) r.ok = false;
    typist.commit();
    auto t0 = std::chrono::steady_clock::now();
    crdt::Bytes change = typist.save_incremental();
    save_us.push_back(us_since(t0));
    t0 = std::chrono::steady_clock::now();
    auto st = reader.load_incremental(change);
    load_us.push_back(us_since(t0));
    r.ok &= st.has_value();
  }
  r.line["sync_save_us"] = median(save_us);
  r.line["sync_load_us"] = median(load_us);
  r.ok &= text_at_root(typist) == text_at_root(reader);
}

// Saves, loads and merges the finished document, then loads it again and
// times the first local change there, and one-op changes from that copy to
// the merged one (sync_rounds); checks every copy's text.
void finish(crdt::Document doc, const std::string& expect, Result& r) {
  auto t0 = std::chrono::steady_clock::now();
  crdt::Bytes saved = doc.save();
  r.line["save_ms"] = ms_since(t0);
  r.line["bytes"] = saved.size();
  if (g_save_to) {
    if (FILE* f = std::fopen(g_save_to, "wb")) {
      std::fwrite(saved.data(), 1, saved.size(), f);
      std::fclose(f);
    }
  }
  r.ok &= text_at_root(doc) == expect;
  doc = crdt::Document();
  t0 = std::chrono::steady_clock::now();
  auto loaded = crdt::Document::load(saved);
  r.line["load_ms"] = ms_since(t0);
  if (!loaded) {
    std::fprintf(stderr, "load failed: %s\n", loaded.error().display().c_str());
    r.ok = false;
    return;
  }
  r.ok &= text_at_root(*loaded) == expect;
  // Merging into a document that holds a change of its own goes through the
  // general path: every change is imported, checked and applied.
  crdt::Document merged;
  merged.set_actor(crdt::ActorId("reader"));
  (void)merged.put(crdt::ROOT, "reader", true);
  merged.commit();
  t0 = std::chrono::steady_clock::now();
  auto st = merged.merge(*loaded);
  r.line["merge_ms"] = ms_since(t0);
  r.ok &= st.has_value() && text_at_root(merged) == expect;
  // The merge read the loaded history: the first change is timed on a
  // copy loaded anew.
  *loaded = crdt::Document();
  loaded = crdt::Document::load(saved);
  if (!loaded) {
    r.ok = false;
    return;
  }
  loaded->set_actor(crdt::ActorId("typist-2"));
  auto v = loaded->get(crdt::ROOT, "text");
  if (!v || !*v || !(**v).object()) {
    r.ok = false;
    return;
  }
  t0 = std::chrono::steady_clock::now();
  r.ok &= loaded->splice_text(*(**v).object(), 0, 0, "#").has_value();
  r.ok &= loaded->commit().has_value();
  r.line["first_change_ms"] = ms_since(t0);
  r.ok &= merged.load_incremental(loaded->save_incremental()).has_value();
  sync_rounds(*loaded, merged, r);
}

Result run_sequential(Trace& t, size_t txns) {
  Result r;
  crdt::Document d;
  d.set_actor(crdt::ActorId("typist-1"));
  auto text = *d.put_object(crdt::ROOT, "text", crdt::ObjType::Text);
  d.commit();
  auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < txns; ++i) apply_txn(d, text, t, i);
  r.line["apply_ms"] = ms_since(t0);
  r.line["changes"] = d.change_count();
  std::string expect = txns == t.txns.size() ? t.end_content : reference_text(t, txns);
  t.drop_edits();
  finish(std::move(d), expect, r);
  return r;
}

// Each agent edits its own replica. Before a transaction its replica takes,
// as incremental change chunks, every change its parents had seen: per agent
// a prefix of that agent's transactions (an agent's own edits are ordered).
Result run_concurrent(Trace& t, size_t txns) {
  Result r;
  const uint32_t n = std::max<uint32_t>(t.agents, 1);
  crdt::Document base;
  base.set_actor(crdt::ActorId("setup"));
  auto text = *base.put_object(crdt::ROOT, "text", crdt::ObjType::Text);
  base.commit();
  std::vector<crdt::Document> replicas;
  for (uint32_t a = 0; a < n; ++a) {
    replicas.push_back(base.fork());
    replicas.back().set_actor(crdt::ActorId("agent-" + std::to_string(a)));
    (void)replicas.back().save_incremental();
  }
  // clock[i][a]: how many of agent a's transactions the state after txn i holds.
  std::vector<std::vector<uint32_t>> clock(txns, std::vector<uint32_t>(n, 0));
  std::vector<std::vector<uint32_t>> have(n, std::vector<uint32_t>(n, 0));
  std::vector<std::vector<crdt::Bytes>> sent(n);   // per agent, its changes in order
  std::vector<std::vector<uint32_t>> sent_txn(n);  // and the transactions they came from
  size_t merges = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < txns; ++i) {
    const Txn& x = t.txns[i];
    const uint32_t a = x.agent % n;
    std::vector<uint32_t> want(n, 0);
    for (uint32_t k = x.parent_begin; k < t.parent_end(i); ++k)
      for (uint32_t b = 0; b < n; ++b) want[b] = std::max(want[b], clock[t.parents[k]][b]);
    crdt::Document& d = replicas[a];
    // What the parents saw and this replica lacks, in trace order (which is
    // causal), as one sync message.
    std::vector<std::pair<uint32_t, const crdt::Bytes*>> missing;
    for (uint32_t b = 0; b < n; ++b) {
      if (b == a) continue;
      for (; have[a][b] < want[b]; ++have[a][b]) missing.emplace_back(sent_txn[b][have[a][b]], &sent[b][have[a][b]]);
    }
    if (!missing.empty()) {
      std::sort(missing.begin(), missing.end());
      crdt::Bytes msg;
      for (const auto& [idx, bytes] : missing) msg.insert(msg.end(), bytes->begin(), bytes->end());
      auto st = d.load_incremental(msg);
      if (!st) {
        std::fprintf(stderr, "load_incremental failed: %s\n", st.error().display().c_str());
        std::exit(2);
      }
      ++merges;
      (void)d.save_incremental();  // what came in is not sent back
    }
    apply_txn(d, text, t, i);
    sent[a].push_back(d.save_incremental());
    sent_txn[a].push_back(static_cast<uint32_t>(i));
    have[a][a] = static_cast<uint32_t>(sent[a].size());
    clock[i] = have[a];
  }
  // Everyone merges everyone.
  for (uint32_t a = 1; a < n; ++a) (void)replicas[0].merge(replicas[a]);
  for (uint32_t a = 1; a < n; ++a) (void)replicas[a].merge(replicas[0]);
  r.line["apply_ms"] = ms_since(t0);
  r.line["agents"] = n;
  r.line["merges"] = merges;
  r.line["changes"] = replicas[0].change_count();
  for (uint32_t a = 1; a < n; ++a)
    r.ok &= replicas[a].heads() == replicas[0].heads() && text_at_root(replicas[a]) == text_at_root(replicas[0]);
  std::string expect = txns == t.txns.size() ? t.end_content : text_at_root(replicas[0]);
  crdt::Document first = std::move(replicas[0]);
  replicas.clear();
  sent = std::vector<std::vector<crdt::Bytes>>();
  sent_txn = std::vector<std::vector<uint32_t>>();
  clock = std::vector<std::vector<uint32_t>>();
  t.drop_edits();
  finish(std::move(first), expect, r);
  return r;
}

// ---- the chat ----

[[noreturn]] void chat_fail(const char* what) {
  std::fprintf(stderr, "chat: %s\n", what);
  std::exit(2);
}

// An id or text and a number: "m" and 12 make "m12". (Built by appending:
// gcc 12 warns falsely of a literal + std::to_string.)
std::string numbered(std::string_view prefix, int n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

chat::ChatMessage chat_message(int m) {
  chat::ChatMessage msg;
  msg.author = m % 2 ? "u_Ann" : "u_Bo";
  msg.ts = int64_t{1'700'000'000} + m;
  if (m % 5 == 4) msg.parent = numbered("m", m - 4);
  msg.text = numbered("A message of the usual length about lunch, ", m);
  return msg;
}

// A workspace, three users (the agent among them), `channels` text
// channels and `messages` messages between them, every fifth a reply.
crdt::Document make_chat(int channels, int messages, bool per_message) {
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("vesk-room-chat"));
  auto check = [](const vesk::Status& st, const char* what) {
    if (!st) chat_fail(what);
  };
  check(doc.put(crdt::ROOT, "seeded", true), "seeded");
  auto ws = doc.put_object(crdt::ROOT, "workspaces", crdt::ObjType::Map);
  if (!ws) chat_fail("workspaces");
  auto w = doc.put_object(*ws, "w", crdt::ObjType::Map);
  if (!w) chat_fail("workspace");
  check(doc.put(*w, "name", std::string("Team")), "workspace name");
  auto users = doc.put_object(crdt::ROOT, "users", crdt::ObjType::Map);
  if (!users) chat_fail("users");
  for (const char* name : {"Ann", "Bo", "Vadade"}) {
    auto u = doc.put_object(*users, std::string("u_") + name, crdt::ObjType::Map);
    if (!u) chat_fail("user");
    check(doc.put(*u, "name", std::string(name)), "user name");
    check(doc.put(*u, "agent", std::string(name) == "Vadade"), "agent");
  }
  for (int c = 0; c < channels; ++c)
    check(chat::apply_create_channel(doc, numbered("c", c), "w", "", numbered("channel ", c), chat::ChannelKind::Text),
          "channel");
  doc.commit(crdt::CommitOptions{std::string("the chat"), 1'700'000'000'000});
  for (int m = 0; m < messages; ++m) {
    const chat::ChatMessage msg = chat_message(m);
    if (per_message) doc.set_actor(crdt::ActorId(msg.author));
    check(chat::insert_new_message(doc, numbered("c", m % channels), numbered("m", m), msg), "message");
    if (per_message) doc.commit(crdt::CommitOptions{std::nullopt, msg.ts * 1000});
  }
  doc.commit(crdt::CommitOptions{std::string("the chat fixture"), 1'700'000'000'000});
  return doc;
}

// A post through the adapter, committed: the agent's first change after a
// load, or the one after it.
double post_ms(crdt::Document& doc, int n) {
  chat::ChatMessage msg;
  msg.author = "u_Vadade";
  msg.ts = 1'800'000'000 + n;
  msg.text = "one more about lunch";
  auto t0 = std::chrono::steady_clock::now();
  if (!chat::insert_new_message(doc, "c7", numbered("p", n), msg)) chat_fail("post");
  if (!doc.commit()) chat_fail("commit");
  return ms_since(t0);
}

int run_chat(int messages, bool per_message) {
  nlohmann::ordered_json line;
  line["lib"] = "vesk-crdt";
  line["doc"] = per_message ? "chat, a change per message" : "chat, one change";
  line["messages"] = messages;
  auto t0 = std::chrono::steady_clock::now();
  crdt::Document doc = make_chat(50, messages, per_message);
  line["build_ms"] = ms_since(t0);
  line["changes"] = doc.change_count();
  t0 = std::chrono::steady_clock::now();
  crdt::Bytes saved = doc.save();
  line["save_ms"] = ms_since(t0);
  line["bytes"] = saved.size();
  if (g_save_to) {
    if (FILE* f = std::fopen(g_save_to, "wb")) {
      std::fwrite(saved.data(), 1, saved.size(), f);
      std::fclose(f);
    }
  }
  const auto heads = doc.heads();
  doc = crdt::Document();
  t0 = std::chrono::steady_clock::now();
  auto loaded = crdt::Document::load(saved);
  line["load_ms"] = ms_since(t0);
  if (!loaded) chat_fail("load");
  // A copy loaded the same way, for the merge below.
  auto other = crdt::Document::load(saved);
  if (!other) chat_fail("load");
  loaded->set_actor(crdt::ActorId("Vadade"));
  line["first_change_ms"] = post_ms(*loaded, 0);
  line["second_change_ms"] = post_ms(*loaded, 1);
  bool ok = loaded->last_changes(1)[0].deps.size() == 1;
  crdt::Document merged;
  merged.set_actor(crdt::ActorId("reader"));
  (void)merged.put(crdt::ROOT, "reader", true);
  merged.commit();
  t0 = std::chrono::steady_clock::now();
  ok &= merged.merge(*other).has_value();
  line["merge_ms"] = ms_since(t0);
  ok &= other->heads() == heads &&
        chat::count_top_level_messages(merged, "c7") == chat::count_top_level_messages(*other, "c7");
  line["peak_rss_kb"] = peak_rss_kb();
  line["ok"] = ok;
  std::printf("%s\n", line.dump().c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  size_t limit = SIZE_MAX;
  int chat_messages = -1;
  bool per_message = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--chat" && i + 1 < argc) {
      chat_messages = std::atoi(argv[++i]);
    } else if (arg == "--per-message") {
      per_message = true;
    } else if (arg == "--limit" && i + 1 < argc) {
      limit = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--save" && i + 1 < argc) {
      g_save_to = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::printf("usage: crdt-trace-bench TRACE.json.gz [--limit N] [--save FILE]\n"
                  "       crdt-trace-bench --chat N [--per-message]\n");
      return 0;
    } else {
      path = argv[i];
    }
  }
  if (chat_messages >= 0) return run_chat(chat_messages, per_message);
  if (!path) {
    std::fprintf(stderr, "usage: crdt-trace-bench TRACE.json.gz [--limit N] [--save FILE]\n"
                         "       crdt-trace-bench --chat N [--per-message]\n");
    return 2;
  }
  Trace t;
  if (!read_trace(path, t)) {
    std::fprintf(stderr, "cannot read trace %s\n", path);
    return 2;
  }
  // The number of transactions replayed: --limit counts edits (patches).
  size_t txns = t.txns.size(), edits = 0;
  for (size_t i = 0; i < t.txns.size(); ++i) {
    size_t e = t.patch_end(i) - t.txns[i].patch_begin;
    if (edits + e > limit) {
      txns = i;
      break;
    }
    edits += e;
  }
  std::string name = path;
  if (auto s = name.find_last_of('/'); s != std::string::npos) name = name.substr(s + 1);
  if (auto s = name.find(".json"); s != std::string::npos) name = name.substr(0, s);
  const bool concurrent = t.concurrent;
  Result r = concurrent ? run_concurrent(t, txns) : run_sequential(t, txns);
  nlohmann::ordered_json line;
  line["lib"] = "vesk-crdt";
  line["trace"] = name;
  line["kind"] = concurrent ? "concurrent" : "sequential";
  line["edits"] = edits;
  line["txns"] = txns;
  for (auto& [k, v] : r.line.items()) line[k] = v;
  line["peak_rss_kb"] = peak_rss_kb();
  line["ok"] = r.ok;
  std::printf("%s\n", line.dump().c_str());
  return r.ok ? 0 : 1;
}
