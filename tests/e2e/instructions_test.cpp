// Instructions as people type them, through the real processes: vesk-room
// holding a Markdown document (and, where a row needs one, a scripted photo
// host), and the vesk-agent binary with the keyword planner joining it. Each
// row gives what the person wrote, what the agent must decide, and the
// document vesk-room holds afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "apps/agent/session/messages.hpp"
#include "runtime/base/text.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/blobstore.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/mut.hpp"
#include "tests/e2e/participants.hpp"
#include "tests/support/qdoc_builder.hpp"

namespace vesk_e2e {
namespace {

// What the agent decided, as its log tells it: `log` is a pattern found in
// the agent's log exactly `times` times. A decision whose only trace is the
// reply it writes (a recipe with nothing to work on) leaves `log` empty: the
// document after shows it.
struct Decision {
  std::string what;
  std::string log;
  size_t times = 1;
};

std::string quoted_for_regex(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

Decision catalogue(const std::string& id, size_t times = 1) {
  return {"the catalogue action " + id, quoted_for_regex("performed a discovered operation id=" + id), times};
}
Decision table_recipe(int rows, int cols, size_t times = 1) {
  return {"the table recipe",
          quoted_for_regex("applied insert table " + std::to_string(rows) + "x" + std::to_string(cols)), times};
}
Decision heading_recipe(int sections) {
  return {"the heading recipe", quoted_for_regex("made the draft a document sections=" + std::to_string(sections))};
}
Decision caption_recipe() { return {"the caption recipe", quoted_for_regex("applied insert paragraph")}; }
Decision recipe_reply(const std::string& recipe) { return {"the " + recipe + " recipe, which answers", ""}; }
// A refusal or a question: the whole instruction is answered, nothing done.
Decision refused(const std::string& what) {
  return {"a refusal", quoted_for_regex("refused a sequence whole; nothing was touched what=" + what + " steps=")};
}

// The blocks of a document as vesk-room prints them.
std::string blocks(std::initializer_list<std::string> b) {
  std::string out;
  for (const std::string& one : b) out += one + "\n\n";
  return out;
}

struct Row {
  std::string typed;  // the instruction(s) as the person wrote them
  std::string markdown;
  std::vector<Decision> decisions;
  std::string after;
  // The room's photo host exports this picture (and the agent's blob store
  // holds it); none: no host.
  std::optional<crdt::Bytes> picture = std::nullopt;
};

const std::string kPlan = "# Plan\n\nIntro paragraph here.\n\n";
const std::string kFruit = "# Fruit\n\n- apples\n- pears\n\n";
const std::string kDraft =
    "Quarterly report\n\nSummary\n\nSales grew in every region this quarter, led by the north.\n\nOutlook\n\n"
    "We expect the same next quarter if the weather holds.\n\n";

std::vector<Row> rows() {
  const std::string refusal = "\", so I haven't done any of it.";
  return {
      // What a catalogue action inserts lands where the instruction stood.
      {"insert a table",
       kPlan + "Vadade: insert a table\n\nLast words.\n",
       {catalogue("word-processor.document#insert-table")},
       blocks({"# Plan", "Intro paragraph here.", "|  |  |\n|  |  |", "Last words."})},
      {"insert a page break",
       kPlan + "Vadade: insert a page break\n\nLast words.\n",
       {catalogue("word-processor.document#insert-page-break")},
       blocks({"# Plan", "Intro paragraph here.", "[page break]\n", "Last words."})},
      // Each step inserts below what the steps before it inserted.
      {"insert a table and then insert a page break",
       kPlan + "Vadade: insert a table and then insert a page break\n\nLast words.\n",
       {catalogue("word-processor.document#insert-table"), catalogue("word-processor.document#insert-page-break")},
       blocks({"# Plan", "Intro paragraph here.", "|  |  |\n|  |  |", "[page break]\n", "Last words."})},
      {"insert a page break and then insert a table",
       kPlan + "Vadade: insert a page break and then insert a table\n\nLast words.\n",
       {catalogue("word-processor.document#insert-page-break"), catalogue("word-processor.document#insert-table")},
       blocks({"# Plan", "Intro paragraph here.", "[page break]\n", "|  |  |\n|  |  |", "Last words."})},
      {"turn the bullets into a table and then insert a page break",
       kFruit + "Vadade: turn the bullets into a table and then insert a page break\n\nLast words.\n",
       {table_recipe(2, 1), catalogue("word-processor.document#insert-page-break")},
       blocks({"# Fruit", "| apples |\n| pears  |", "[page break]\n", "Last words."})},
      // The paragraph actions aim at the block the instruction follows, never
      // at the instruction the run removes; with nothing above, the agent says so.
      {"justify the text",
       kPlan + "Vadade: justify the text\n\nLast words.\n",
       {catalogue("word-processor.document#align-justify")},
       blocks({"# Plan", "[align justify] Intro paragraph here.", "Last words."})},
      {"justify the text",
       "Vadade: justify the text\n\nLast words.\n",
       {{"nothing to align", quoted_for_regex("the step would only act on the instruction's own paragraph")}},
       blocks({"Vadade: there is nothing above this line for that to act on.", "Last words."})},
      // The recipes, when the instruction names what they make.
      {"turn the bullets into a table",
       "# Team day\n\n- Stand-up - 09:30\n- Lunch - 12:30\n\nVadade: turn the bullets into a table\n",
       {table_recipe(2, 2)},
       blocks({"# Team day", "| Stand-up | 09:30 |\n| Lunch    | 12:30 |"})},
      {"make a table",
       kFruit + "Vadade: make a table\n",
       {table_recipe(2, 1)},
       blocks({"# Fruit", "| apples |\n| pears  |"})},
      {"turn the bullets into a table",
       kPlan + "Vadade: turn the bullets into a table\n",
       {recipe_reply("table")},
       blocks({"# Plan", "Intro paragraph here.", "Vadade: I looked for bullets above this line and found none."})},
      {"give the draft its headings",
       kDraft + "Vadade: give the draft its headings\n",
       {heading_recipe(2)},
       blocks({"# Quarterly report", "## Summary", "Sales grew in every region this quarter, led by the north.",
               "## Outlook", "We expect the same next quarter if the weather holds."})},
      {"make the section labels headings",
       kDraft + "Vadade: make the section labels headings\n",
       {heading_recipe(2)},
       blocks({"# Quarterly report", "## Summary", "Sales grew in every region this quarter, led by the north.",
               "## Outlook", "We expect the same next quarter if the weather holds."})},
      {"add a caption under the image",
       kPlan + "Vadade: add a caption under the image\n",
       {recipe_reply("caption")},
       blocks({"# Plan", "Intro paragraph here.", "Vadade: there is no image in this document to caption."})},
      // Everyday words of a recipe's description run no recipe.
      {"sort the bullets alphabetically",
       kFruit + "Vadade: sort the bullets alphabetically\n",
       {refused("sort the bullets alphabetically")},
       blocks({"# Fruit", "- apples", "- pears", "Vadade: I can't \"sort the bullets alphabetically" + refusal})},
      // "center" is the catalogue's "centre"; the title is the section "Plan".
      {"center the title",
       kPlan + "Vadade: center the title\n",
       {{"the section's centre", R"(performed a discovered operation id=word-processor\.section:\S+#align-center)", 1}},
       blocks({"[align center] # Plan", "Intro paragraph here."})},
      // The styles that are bold already would undo the words; the others
      // name which style each is. "line" is inside "outline", not at the
      // start of its word.
      {"make the first line bold",
       kPlan + "Vadade: make the first line bold\n",
       {refused("make the first line bold \u2014 that could mean make bold (body) or make bold (list) or make bold "
                "(quote). Which one?")},
       blocks({"# Plan", "Intro paragraph here.",
               "Vadade: I can't \"make the first line bold \u2014 that could mean make bold (body) or make bold "
               "(list) or make bold (quote). Which one?" +
                   refusal})},
      {"add a row",
       kPlan + "Vadade: add a row\n",
       {refused("add a row")},
       blocks({"# Plan", "Intro paragraph here.", "Vadade: I can't \"add a row" + refusal})},
      {"delete the first paragraph",
       kPlan + "Vadade: delete the first paragraph\n",
       {refused("delete the first paragraph")},
       blocks({"# Plan", "Intro paragraph here.", "Vadade: I can't \"delete the first paragraph" + refusal})},
      {"turn on the ruler",
       kPlan + "Vadade: turn on the ruler\n",
       {{"the catalogue action word-processor.document#ruler",
         quoted_for_regex("the operation changed nothing id=word-processor.document#ruler")}},
       // No window shows the ruler: the reply says so.
       blocks({"# Plan", "Intro paragraph here.",
               "Vadade: that didn't change anything - \"Toggle ruler\" only changes what a window shows, and I "
               "have none here, so nothing was shown"})},
      {"save the document",
       kPlan + "Vadade: save the document\n",
       {refused("save the document \u2014 that could mean save document or save document as. Which one?")},
       blocks({"# Plan", "Intro paragraph here.",
               "Vadade: I can't \"save the document \u2014 that could mean save document or save document as. "
               "Which one?" +
                   refusal})},
      {"do it",
       kPlan + "Vadade: do it\n",
       {refused("do it")},
       blocks({"# Plan", "Intro paragraph here.", "Vadade: I can't \"do it" + refusal})},
      {"Vadade:",
       kPlan + "Vadade:\n",
       {{"nothing to do", quoted_for_regex("the instruction asks for nothing the agent can do")}},
       blocks({"# Plan", "Intro paragraph here.",
               "Vadade: I didn't find anything to do here. Write what you need after my name, like \"turn the "
               "bullets into a table\"."})},
      // Several instructions in one document: each is carried out in turn,
      // with nobody editing in between.
      {"insert a table / add a row / add a column",
       "# Budget\n\nVadade: insert a table\n\nVadade: add a row\n\nVadade: add a column\n\nNotes.\n",
       {catalogue("word-processor.document#insert-table"),
        {"the table's own actions", R"(performed a discovered operation id=word-processor\.table:\S+#append-row)"},
        {"the table's own actions", R"(performed a discovered operation id=word-processor\.table:\S+#append-column)"}},
       blocks({"# Budget", "|  |  |  |\n|  |  |  |\n|  |  |  |", "Notes."})},
      // The second run's revisions carry the same words; the recipe still wins.
      {"turn the bullets into a table, twice",
       "# Plan\n\n- apples - 1\n- pears - 2\n\nVadade: turn the bullets into a table\n\nMiddle text.\n\n"
       "- plums - 3\n- figs - 4\n\nVadade: turn the bullets into a table\n",
       {table_recipe(2, 2, 2)},
       blocks({"# Plan", "| apples | 1 |\n| pears  | 2 |", "Middle text.", "| plums | 3 |\n| figs  | 4 |"})},
      // A picture the host produces, in a format whose size nobody reads,
      // placed where the instruction stood and then captioned.
      {"export the photo and then place the image / add a caption under the image",
       "# Holiday\n\nVadade: export the photo and then place the image\n\nVadade: add a caption under the image\n\n"
       "The end.\n",
       {{"the photo host's export",
         quoted_for_regex("broker action completed id=broker:7:photos.library#export-photo")},
        catalogue("word-processor.document#place-image"),
        caption_recipe()},
       blocks({"# Holiday", "[image] ", "Figure 1", "", "The end."}),
       qdoc::testing::bmp_bytes(3, 2)},
      // A PNG tells its size, and the image keeps it.
      {"export the photo and then place the image",
       "# Holiday\n\nVadade: export the photo and then place the image\n",
       {catalogue("word-processor.document#place-image")},
       blocks({"# Holiday", "[image 4x3] ", ""}),
       qdoc::testing::png_bytes(4, 3)},
  };
}

// The photo library's host in the room: "export-photo" gives the picture as
// its one produced content resource.
Json photo_host_script(const std::string& hash) {
  Json opening = {{"resource_id", "photos.library"},
                  {"action_id", "export-photo"},
                  {"resource_kind", "photos.library"},
                  {"resource_label", "Photo library"},
                  {"action_label", "Export photo"},
                  {"contract",
                   {{"permission", "Write"},
                    {"risk", "Low"},
                    {"confirmation", "None"},
                    {"retry", "AtMostOnce"},
                    {"reversible", false},
                    {"execution", "Immediate"},
                    {"result", "None"}}},
                  {"params", Json::array()}};
  Json page = {{"revision", "r1"},
               {"entries", Json::array({{{"provider", "7"}, {"application", "photos"}, {"opening", opening}}})},
               {"providers", Json::array({"host-7"})},
               {"cursor", ""}};
  Json output = {{"value", nullptr}, {"resources", Json::array({{{"reference", "vesk.content:" + hash}}})}};
  Json host = {{"provider", "7"},
               {"resource_id", "photos.library"},
               {"action_id", "export-photo"},
               {"answer", {{"Finished", output}}}};
  return Json{{"catalogue", Json::array({{{"Page", page}}})}, {"actions", Json::array({host})}};
}

// The document after the agent's last change: vesk-room's last print,
// without its heading line.
std::string last_document(const std::string& output) {
  size_t at = output.rfind("---- after a change from Vadade");
  if (at == std::string::npos) return "(the agent changed nothing)\n" + output;
  size_t body = output.find('\n', at);
  return body == std::string::npos ? std::string() : output.substr(body + 1);
}

bool agent_left(const RoomProcess& room) {
  for (const Json& line : room.log())
    if (line.value("event", "") == "closed" && line["fields"].value("participant", "") == "Vadade") return true;
  return false;
}

size_t matches(const std::string& log, const std::string& pattern) {
  std::regex re(pattern);
  return static_cast<size_t>(std::distance(std::sregex_iterator(log.begin(), log.end(), re), std::sregex_iterator()));
}

size_t instructions_in(const std::string& markdown) {
  size_t n = 0;
  for (size_t at = markdown.find("Vadade:"); at != std::string::npos; at = markdown.find("Vadade:", at + 1)) ++n;
  return n;
}

TEST(Instructions, AsPeopleTypeThem) {
  TempDir dir;
  dir.write("providers.json", R"({"version": 1, "profiles": []})");
  qdoc::testing::ScopedBlobRoot blobs;
  const std::map<std::string, std::string> env = {{"VESK_PROVIDER_CONFIG", dir.file("providers.json")},
                                                  {"VESK_BLOB_DIR", blobs.path().string()}};

  const std::vector<Row> table = rows();
  ASSERT_GE(table.size(), 20u);
  for (const Row& row : table) {
    SCOPED_TRACE(row.typed);
    RoomOptions o;
    if (row.picture) {
      auto hash = qdoc::blobstore::put(*row.picture);
      ASSERT_TRUE(hash) << hash.error().display();
      o = RoomOptions::with_script(photo_host_script(*hash));
    }
    o.markdown = row.markdown;
    o.workspace = kWorkspace;
    RoomProcess room(o);
    ASSERT_TRUE(room.started()) << room.failure();
    std::vector<std::string> args = {"--endpoint", room.socket_path(),    "--workspace",
                                     kWorkspace,   "--no-model",          "--pace-ms",
                                     "0",          "--await-document-ms", "20000"};

    ProcessResult agent;
    std::string after;
    if (instructions_in(row.markdown) == 1) {
      // One instruction: --once ends the agent once it is carried out.
      args.push_back("--once");
      agent = run_agent(args, env);
      EXPECT_EQ(agent.exit_status, 0) << agent.err;
      EXPECT_TRUE(eventually([&] { return agent_left(room); }));
      after = last_document(room.output());
    } else {
      // Several: the agent goes on watching, with nobody else editing, until
      // the document is as the row says; then the room goes away.
      std::thread running([&] { agent = run_agent(args, env); });
      eventually([&] { return last_document(room.output()) == row.after; }, std::chrono::seconds(30));
      after = last_document(room.output());
      room.stop();
      running.join();
    }
    EXPECT_EQ(after, row.after) << agent.err;
    for (const Decision& d : row.decisions) {
      if (d.log.empty()) continue;
      EXPECT_EQ(matches(agent.err, d.log), d.times) << d.what << " (" << d.log << ")\n" << agent.err;
    }
  }
}

// A person in the room with their own copy of the document: it takes what
// vesk-room and the agent send, and types into a paragraph.
class Typist {
 public:
  explicit Typist(const RoomProcess& room) : m_(peer(room, "ann", kWordProcessor)) {}

  // The document as vesk-room holds it now, in place of the one held.
  bool fetch() {
    doc_.reset();
    fresh_ = false;
    if (!m_.send(vesk_agent::messages::request_document())) return false;
    return eventually([&] {
      for (const vesk_collab::CollabEvent& e : m_.poll()) take(e);
      return doc_.has_value() && fresh_;
    });
  }
  // Takes what arrived; yes once something from the agent has.
  bool agent_changed() {
    for (const vesk_collab::CollabEvent& e : m_.poll()) take(e);
    return from_agent_ > 0;
  }
  // Types `words` at the end of the paragraph that begins with `start`.
  void type_after(const std::string& start, const std::string& words) {
    auto model = qdoc::model::open(*doc_);
    ASSERT_TRUE(model);
    auto tree = qdoc::model::materialize(*doc_, *model);
    ASSERT_TRUE(tree);
    for (const qdoc::model::Block& b : tree->body) {
      if (!b.text.starts_with(start)) continue;
      auto ids = qdoc::model::seeded_id_gen(*doc_, *model);
      ASSERT_TRUE(ids);
      qdoc::DocMut mut(*doc_, *model, std::move(ids).value());
      ASSERT_TRUE(mut.splice_text(b.id, vesk::text::char_count(b.text), 0, words));
      doc_->commit();
      ASSERT_TRUE(m_.send(vesk_agent::messages::incremental_changes(doc_->save_incremental())));
      return;
    }
    FAIL() << "no paragraph begins with " << start;
  }
  // Who wrote, by the "author" marks, each character of the body paragraph
  // holding `text`: "" where nobody is marked.
  std::vector<std::string> authors_of(const std::string& text) const {
    auto model = qdoc::model::open(*doc_);
    auto tree = qdoc::model::materialize(*doc_, *model);
    for (const qdoc::model::Block& b : tree->body) {
      if (b.text != text) continue;
      std::vector<std::string> who(vesk::text::char_count(b.text));
      auto marks = qdoc::model::block_marks(*doc_, *model, qdoc::Region::Body, b.id);
      for (const crdt::Mark& mk : *marks) {
        const std::string* name = std::get_if<std::string>(&mk.value);
        if (mk.name != "author" || !name) continue;
        for (uint64_t i = mk.start; i < mk.end && i < who.size(); ++i) who[i] = *name;
      }
      return who;
    }
    return {"(no paragraph holds " + text + ")"};
  }

 private:
  void take(const vesk_collab::CollabEvent& e) {
    auto mutation = e.document_mutation();
    if (!mutation || !*mutation) return;
    if (const auto* snapshot = std::get_if<vesk_collab::Snapshot>(&**mutation)) {
      auto loaded = crdt::Document::load(crdt::ByteView(snapshot->bytes.data(), snapshot->bytes.size()));
      if (!loaded) return;
      if (doc_) return;  // one answer is all a fetch asked for
      doc_ = std::move(*loaded);
      doc_->set_actor(crdt::ActorId("ann"));
      (void)doc_->save_incremental();
      fresh_ = true;
      return;
    }
    const auto& changes = std::get<vesk_collab::Changes>(**mutation);
    if (!doc_) return;
    if (doc_->load_incremental(crdt::ByteView(changes.bytes.data(), changes.bytes.size()))) {
      (void)doc_->save_incremental();
      if (e.from.participant_id == "Vadade") ++from_agent_;
    }
  }

  vesk_collab::CollaborationManager m_;
  std::optional<crdt::Document> doc_;
  bool fresh_ = false;
  size_t from_agent_ = 0;
};

TEST(Instructions, WordsTypedIntoTheInstructionWhileTheAgentActsStayThePersons) {
  struct Case {
    std::string typed;
    std::string after;
  };
  // Ann types once the agent's first change reaches her, while the agent
  // pauses between its changes: before the run ends (one step), and before a
  // second step that splits the paragraph.
  const Case cases[] = {
      {"insert a table",
       blocks({"# Plan", "Intro paragraph here.", "Ann was here", "|  |  |\n|  |  |", "Last words."})},
      {"justify the text and then insert a page break",
       blocks({"# Plan", "[align justify] Intro paragraph here.", "Ann was here", "[page break]\n", "Last words."})},
  };
  TempDir dir;
  dir.write("providers.json", R"({"version": 1, "profiles": []})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    RoomOptions o;
    o.markdown = kPlan + "Vadade: " + c.typed + "\n\nLast words.\n";
    o.workspace = kWorkspace;
    RoomProcess room(o);
    ASSERT_TRUE(room.started()) << room.failure();
    Typist ann(room);
    ASSERT_TRUE(ann.fetch());

    ProcessResult agent;
    std::atomic<bool> finished = false;
    std::thread running([&] {
      agent = run_agent({"--endpoint", room.socket_path(), "--workspace", kWorkspace, "--no-model", "--once",
                         "--pace-ms", "1500", "--await-document-ms", "20000"},
                        {{"VESK_PROVIDER_CONFIG", dir.file("providers.json")}});
      finished = true;
    });
    EXPECT_TRUE(eventually([&] { return ann.agent_changed(); }, std::chrono::seconds(30)));
    ann.type_after("Vadade: ", "Ann was here");
    // Ann keeps reading what the room sends her until the agent is done.
    eventually(
        [&] {
          (void)ann.agent_changed();
          return finished.load();
        },
        std::chrono::seconds(60));
    running.join();
    EXPECT_EQ(agent.exit_status, 0) << agent.err;

    EXPECT_TRUE(eventually([&] { return agent_left(room); }));
    EXPECT_EQ(last_document(room.output()), c.after) << agent.err;
    // Ann's words carry no mark of the agent's, in what vesk-room holds.
    ASSERT_TRUE(ann.fetch());
    EXPECT_EQ(ann.authors_of("Ann was here"), std::vector<std::string>(12)) << agent.err;
  }
}

}  // namespace
}  // namespace vesk_e2e
