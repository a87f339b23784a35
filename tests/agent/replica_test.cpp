/*
 * Exercises a Replica from loading to writing: which application claims a snapshot, which actor it
 * writes under, what it merges or refuses, and which text it marks as the agent's. In the merge
 * tests a fixture document plays the peer: a replica is loaded from its saved bytes, the peer's
 * copy changes, and its snapshot or changes are handed over. Equal heads show that both hold the
 * same history, and an empty save_incremental shows that nothing is left to send.
 */
#include "apps/agent/session/replica.hpp"

#include <gtest/gtest.h>

#include "apps/agent/session/adapters.hpp"
#include "runtime/base/text.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/mut.hpp"
#include "tests/agent/doc_fixtures.hpp"
#include "tests/crdt/run_chunk.hpp"

namespace vesk_agent {
namespace {

using testing::paragraphs;
using testing::wp_doc;

// Dereferences the lookup directly, so the short name must be one the table has.
const AppAdapter& row(std::string_view short_name) { return *adapter_by_short_name(short_name); }

// For bytes that are expected to load. Tests of a refusal call load_claimed themselves, since this
// takes the value out of the result.
Replica loaded(const crdt::Bytes& bytes, std::string name = "Vadade") {
  auto r = Replica::load_claimed(bytes, std::move(name));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  return std::move(r).value();
}

// Nobody can write under the document's actor before the agent does: it is
// made for this replica, as a peer replica's is.
TEST(Replica, LoadingTakesTheClaimingAppAndAFreshActorAndHasNothingToSend) {
  auto d = wp_doc(paragraphs({"Hello"}));
  Replica r = loaded(d.save());
  EXPECT_EQ(r.adapter, &row("word-processor"));
  const std::string& actor = r.actor.bytes();
  // The part after the prefix is 32 characters long and differs between two loads of the same
  // bytes, as the comparison of actors below shows.
  ASSERT_EQ(actor.size(), std::string("Vadade#word-processor#").size() + 32) << actor;
  EXPECT_TRUE(actor.starts_with("Vadade#word-processor#")) << actor;
  EXPECT_NE(loaded(d.save()).actor, r.actor);
  EXPECT_EQ(r.document.actor(), r.actor);
  EXPECT_EQ(r.name, "Vadade");
  EXPECT_FALSE(r.context.has_value());
  // What came in with the snapshot counts as already saved, so a new replica does not send the
  // document back to its peer.
  EXPECT_TRUE(r.save_incremental().empty());
}

TEST(Replica, LoadErrors) {
  crdt::Bytes junk = {0xde, 0xad, 0xbe, 0xef};
  auto bad = Replica::load(row("word-processor"), junk, "Vadade", "Vadade");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "load the document snapshot");
  // A valid document that no application recognises: it gets past decoding, where the junk stops,
  // and fails at the claim, with a different error.
  crdt::Document plain;
  plain.set_actor(crdt::ActorId("x"));
  ASSERT_TRUE(plain.put(crdt::ROOT, "anything", int64_t{1}).has_value());
  plain.commit();
  auto unclaimed = Replica::load_claimed(plain.save(), "Vadade");
  ASSERT_FALSE(unclaimed.has_value());
  EXPECT_EQ(unclaimed.error().display(), "no app the agent speaks to claims this document");
  EXPECT_FALSE(Replica::load_claimed(junk, "Vadade").has_value());
}

TEST(Replica, PeerReplicaWritesUnderNameShortNameAndAPartOfItsOwn) {
  auto chat = testing::chat_doc();
  auto r = Replica::load_for_peer_app(row("chat"), chat.save(), "Vadade");
  ASSERT_TRUE(r.has_value());
  const std::string& actor = r->actor.bytes();
  ASSERT_EQ(actor.size(), std::string("Vadade#chat#").size() + 32) << actor;
  EXPECT_TRUE(actor.starts_with("Vadade#chat#")) << actor;
  // 12 is the length of "Vadade#chat#" (6 + 1 + 4 + 1), so the search covers just the generated
  // part, which must be lower-case hexadecimal.
  EXPECT_EQ(actor.find_first_not_of("0123456789abcdef", 12), std::string::npos) << actor;
  EXPECT_EQ(r->document.actor(), r->actor);
  EXPECT_EQ(r->name, "Vadade");
  // Anybody may have written under the name and the application already: a
  // replica made again (a later session) writes under another actor.
  auto again = Replica::load_for_peer_app(row("chat"), chat.save(), "Vadade");
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->actor, r->actor);
}

TEST(Replica, AChatDocumentTheRichTextModelWouldAlsoOpenIsTheChats) {
  auto d = wp_doc(paragraphs({"Hi"}));
  // The "seeded" key at the root is what changes the owner: the same kind of document without it
  // went to the word processor in the first test. The chat's claim has to win even though the
  // rich-text check still says yes.
  ASSERT_TRUE(d.doc.put(crdt::ROOT, "seeded", true).has_value());
  d.doc.commit();
  EXPECT_TRUE(snapshot_is_qdoc(d.save()));
  EXPECT_EQ(claiming_adapter(d.save()), &row("chat"));
  EXPECT_EQ(loaded(d.save()).adapter, &row("chat"));
}

TEST(Replica, MergedSnapshotsAndReceivedChangesAreNotSentBack) {
  auto d = wp_doc(paragraphs({"One"}));
  Replica r = loaded(d.save());
  testing::append_blocks(d.doc, paragraphs({"Two"}));
  EXPECT_TRUE(r.merge_snapshot(d.save()));
  // Taking a merge also moves the point from which incremental saves start. Otherwise the agent
  // would send the peer's own paragraph back to it.
  EXPECT_TRUE(r.save_incremental().empty());
  testing::append_blocks(d.doc, paragraphs({"Three"}));
  crdt::Bytes change = d.doc.save_incremental();  // the change since the save above
  EXPECT_TRUE(r.apply_incoming_changes(change));
  EXPECT_TRUE(r.save_incremental().empty());
  EXPECT_EQ(r.document.heads(), d.doc.heads());
}

// A peer's changes after a number their actor skipped would wait for good:
// neither a snapshot nor received changes leave any waiting in the replica.
TEST(Replica, APeersChangesAfterANumberItsActorSkippedAreDropped) {
  const crdt::Bytes gap = crdt::testing::two_run_chunk({.name = "a seq skipped", .dseq = 2});
  auto from_snapshot = Replica::load(row("chat"), gap, "Vadade", "Vadade");
  ASSERT_TRUE(from_snapshot) << from_snapshot.error().display();
  EXPECT_EQ(from_snapshot->document.change_count(), 512u);
  EXPECT_EQ(from_snapshot->document.waiting_changes(), 0u);

  // The same chunk now comes as a batch of changes into an empty document. Both ways in must end
  // alike, with 512 changes, none waiting and equal heads.
  Replica taking = Replica::load(row("chat"), crdt::Document(), "Vadade", "Vadade");
  auto batch = crdt::ChangeBatch::decode(gap);
  ASSERT_TRUE(batch);
  EXPECT_TRUE(taking.take_changes(std::move(batch).value()));
  EXPECT_EQ(taking.document.change_count(), 512u);
  EXPECT_EQ(taking.document.waiting_changes(), 0u);
  EXPECT_EQ(taking.document.heads(), from_snapshot->document.heads());
}

TEST(Replica, MergeSnapshotTakesOnlyThisSameRichTextDocument) {
  auto d = wp_doc(paragraphs({"One"}));
  Replica r = loaded(d.save());
  // Kept to show that the refusals below leave the document untouched, and do not merely return
  // false.
  auto before = r.document.heads();

  // A re-sent snapshot merges, even when it brings nothing new.
  EXPECT_TRUE(r.merge_snapshot(d.save()));

  // Another application's snapshot is not merged.
  EXPECT_FALSE(r.merge_snapshot(testing::chat_doc().save()));
  EXPECT_EQ(r.document.heads(), before);

  // A rich-text document with a history of its own is another document: not mixed in.
  auto other = wp_doc(paragraphs({"Vadade: something else"}), "someone-else");
  // This document shares no history with the replica's, though both belong to the word processor.
  // Merging it would put its paragraph beside "One", so the body must still have a single block.
  EXPECT_FALSE(r.merge_snapshot(other.save()));
  EXPECT_EQ(r.document.heads(), before);
  EXPECT_EQ(r.materialize()->body.size(), 1u);

  crdt::Bytes junk = {1, 2, 3};
  EXPECT_FALSE(r.merge_snapshot(junk));
}

TEST(Replica, MergeAppStateNeedsTheReplicasOwnAppAndDocument) {
  auto chat = testing::chat_doc();
  auto r = Replica::load_for_peer_app(row("chat"), chat.save(), "Vadade");
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(chat.put(crdt::ROOT, "extra", int64_t{7}).has_value());
  chat.commit();
  EXPECT_TRUE(r->merge_app_state(chat.save()));
  EXPECT_TRUE(r->save_incremental().empty());
  EXPECT_EQ(r->document.heads(), chat.heads());
  // Two refusals for different reasons: the first snapshot belongs to another application, the
  // second to the same application but another document.
  EXPECT_FALSE(r->merge_app_state(testing::photos_doc().save()));
  EXPECT_FALSE(r->merge_app_state(testing::chat_doc("another-chat").save()));
  EXPECT_EQ(r->document.heads(), chat.heads());
}

TEST(Replica, IncomingChangesNeedTheirDependencies) {
  auto d = wp_doc(paragraphs({"One"}));
  Replica r = loaded(d.save());
  (void)d.doc.save_incremental();
  // An incremental save returns what is new since the last save, and the result discarded above
  // sets that starting point. So `first` carries the paragraph "Two" alone, and `second` carries
  // "Three" and depends on `first`.
  testing::append_blocks(d.doc, paragraphs({"Two"}));
  crdt::Bytes first = d.doc.save_incremental();
  testing::append_blocks(d.doc, paragraphs({"Three"}));
  crdt::Bytes second = d.doc.save_incremental();

  auto heads = r.document.heads();
  EXPECT_FALSE(r.apply_incoming_changes(second));  // its dependency is unknown here
  // The early change is refused and not held back: the same bytes have to be given again after
  // `first`. Had it been kept waiting, `first` would have brought it in and the later call would
  // return false as already known.
  EXPECT_EQ(r.document.heads(), heads);
  EXPECT_TRUE(r.apply_incoming_changes(first));
  EXPECT_TRUE(r.apply_incoming_changes(second));
  EXPECT_EQ(r.document.heads(), d.doc.heads());
  EXPECT_FALSE(r.apply_incoming_changes(second));  // already known
  crdt::Bytes junk = {9, 9, 9};
  EXPECT_FALSE(r.apply_incoming_changes(junk));
}

TEST(Replica, ChangesOfAnotherDocumentAreNotApplied) {
  auto d = wp_doc(paragraphs({"One"}));
  Replica r = loaded(d.save());
  auto heads = r.document.heads();
  // A whole history of its own needs no dependency, yet it is not this document's.
  auto other = wp_doc(paragraphs({"Vadade: foreign"}), "stranger");
  // Checking dependencies is not enough here, since this history is complete in itself. The
  // refusal has to come from its not belonging to the replica's document.
  EXPECT_FALSE(r.apply_incoming_changes(other.doc.save_incremental()));
  EXPECT_EQ(r.document.heads(), heads);
  EXPECT_EQ(r.materialize()->body.size(), 1u);
}

TEST(Replica, LoadPeerSnapshotReplacesTheDocumentAndKeepsTheActor) {
  auto d = wp_doc(paragraphs({"One"}));
  Replica r = loaded(d.save());
  // Set beforehand to show that replacing the document does not clear where the replica came from.
  r.source = vesk_collab::Route{"zz.vesk.word-processor", std::string("file:/a"), vesk::Uuid{}};
  auto other = wp_doc(paragraphs({"Vadade: here"}), "other");
  const crdt::ActorId actor = r.actor;
  // Unlike merge_snapshot, this accepts a document with an unrelated history, because it replaces
  // the old one and does not mix the two.
  ASSERT_TRUE(r.load_peer_snapshot(other.save()).has_value());
  EXPECT_EQ(r.document.actor(), actor);
  EXPECT_EQ(r.document.heads(), other.doc.heads());
  EXPECT_TRUE(r.save_incremental().empty());
  EXPECT_TRUE(r.source.has_value());
  crdt::Bytes junk = {1};
  auto st = r.load_peer_snapshot(junk);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "load a peer snapshot");
  // A snapshot that cannot be read leaves the earlier document in place.
  EXPECT_EQ(r.document.heads(), other.doc.heads());
}

TEST(Replica, MaterializeAndViewNeedTheRichTextModel) {
  auto chat = testing::chat_doc();
  auto r = Replica::load_for_peer_app(row("chat"), chat.save(), "Vadade");
  ASSERT_TRUE(r.has_value());
  auto m = r->materialize();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().display(), "the document has no qdoc schema: Load");
  // The view has no way to report an error here: a document without the rich-text model gives an
  // empty list, while materialize says why.
  EXPECT_TRUE(r->document_view().empty());

  auto d = wp_doc(paragraphs({"One", "Two"}));
  Replica w = loaded(d.save());
  DocumentView view = w.document_view();
  EXPECT_EQ(view, (DocumentView{{d.ids[0], "One"}, {d.ids[1], "Two"}}));
}

TEST(Replica, LatestEntryIdSkipsTheSchemaGenesis) {
  crdt::Document only;
  only.set_actor(crdt::ActorId("p"));
  // Creating the model writes a change of its own. With nothing after it there is no entry to
  // report, so the result is empty and not that change's id.
  ASSERT_TRUE(qdoc::model::create(only).has_value());
  EXPECT_EQ(loaded(only.save()).latest_entry_id(), std::nullopt);

  auto d = wp_doc(paragraphs({"One"}));
  Replica r = loaded(d.save());
  auto versions = qdoc::history::versions(d.doc);
  // One version for the schema and one for the paragraph. The id expected below is "change:"
  // followed by the hash of the last of them.
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(r.latest_entry_id(), "change:" + versions.back().hash_hex());
}

// The "author" marks of a block as (start, end, value).
std::vector<std::tuple<uint64_t, uint64_t, std::string>> author_marks(const crdt::Document& doc,
                                                                      const std::string& block) {
  // The list is also empty when the model cannot be opened or the block's marks cannot be read. A
  // mark whose value is not a string is shown as "?", so it cannot pass for a name.
  std::vector<std::tuple<uint64_t, uint64_t, std::string>> out;
  auto model = qdoc::model::open(doc);
  if (!model) return out;
  auto marks = qdoc::model::block_marks(doc, *model, qdoc::Region::Body, block);
  if (!marks) return out;
  for (const crdt::Mark& m : *marks) {
    if (m.name != "author") continue;
    const std::string* v = std::get_if<std::string>(&m.value);
    out.emplace_back(m.start, m.end, v ? *v : "?");
  }
  return out;
}

TEST(Authorship, InsertedRangeRule) {
  using R = std::pair<uint64_t, uint64_t>;
  // The range is half-open and counts in the new text. "ab" is shared at the front and "cde" at
  // the back, which leaves XYZ at 2 to 5. Text that did not grow gives no range, even when a
  // character was exchanged.
  EXPECT_EQ(inserted_range("abcde", "abXYZcde"), R(2, 5));
  EXPECT_EQ(inserted_range("abcde", "abde"), std::nullopt);   // a deletion
  EXPECT_EQ(inserted_range("abcde", "abXde"), std::nullopt);  // same length
  EXPECT_EQ(inserted_range("", "new"), R(0, 3));
  // The shared front is matched first and takes all three letters, so the new one is placed at the
  // end, 3 to 4, and not at the start.
  EXPECT_EQ(inserted_range("aaa", "aaaa"), R(3, 4));
  // Two characters, h and é, are shared at the front, giving 2 to 3. Counted in bytes the range
  // would be 3 to 5.
  EXPECT_EQ(inserted_range("h\u00e9llo", "h\u00e9\u00e9llo"), R(2, 3));  // characters, not bytes
}

// One rewrite of a single block: the name the replica writes under, the text before and after, and
// the author marks expected afterwards.
struct Edit {
  std::string name;
  std::string before;
  std::string after;
  std::vector<std::tuple<uint64_t, uint64_t, std::string>> want;
};

TEST(Authorship, MarksWhatTheAgentWrote) {
  // An empty name marks nothing, even for an insertion. In the last two edits the old text is an
  // instruction to the agent, and the reply is marked from 0, including the shared opening
  // "Vadade: ", up to its full length of 26 or 31 characters.
  std::vector<Edit> edits = {
      {"Vadade", "abcde", "abXYZcde", {{2, 5, "Vadade"}}},
      {"Vadade", "abcde", "abde", {}},
      {"Vadade", "abcde", "abXde", {}},
      {"", "abcde", "abXYZcde", {}},
      // A reply over an instruction is the agent's, all of it, even when shorter.
      {"Vadade",
       "Vadade: caption the photograph of the team at the beach",
       "Vadade: there is no image.",
       {{0, 26, "Vadade"}}},
      {"Vadade", "Vadade: do x", "Vadade: I couldn't do that - no", {{0, 31, "Vadade"}}},
  };
  for (const Edit& e : edits) {
    auto d = wp_doc(paragraphs({e.before}));
    Replica r = loaded(d.save(), e.name);
    // Has to be taken before the edit, because mark_authorship compares this view with the
    // document as it then stands.
    DocumentView before = r.document_view();
    auto model = qdoc::model::open(r.document);
    ASSERT_TRUE(model.has_value());
    {
      qdoc::DocMut mut(r.document, *model, testing::test_ids(r.document));
      // Deletes the whole old text, counted in characters, and inserts the new one. All of the
      // text is thus rewritten, yet "abXYZcde" is marked from 2 to 5 alone: the marks follow from
      // comparing the texts, not from which operations wrote them.
      ASSERT_TRUE(mut.splice_text(d.ids[0], 0, vesk::text::char_count(e.before), e.after).has_value());
    }
    r.mark_authorship(before);
    EXPECT_EQ(author_marks(r.document, d.ids[0]), e.want) << e.before << " -> " << e.after;
  }
}

// The new block's id is missing from the earlier view, so there is no old text to compare with and
// all 10 characters of "Fresh text" are marked. The block that was there before stays unmarked.
TEST(Authorship, ANewBlockIsMarkedWhole) {
  auto d = wp_doc(paragraphs({"One"}));
  Replica r = loaded(d.save());
  DocumentView before = r.document_view();
  auto model = qdoc::model::open(r.document);
  std::string id;
  {
    qdoc::DocMut mut(r.document, *model, testing::test_ids(r.document));
    auto nid = mut.insert_block(d.ids[0], "paragraph");
    ASSERT_TRUE(nid.has_value());
    id = *nid;
    ASSERT_TRUE(mut.splice_text(id, 0, 0, "Fresh text").has_value());
  }
  r.mark_authorship(before);
  EXPECT_EQ(author_marks(r.document, id),
            (std::vector<std::tuple<uint64_t, uint64_t, std::string>>{{0, 10, "Vadade"}}));
  EXPECT_TRUE(author_marks(r.document, d.ids[0]).empty());
}

}  // namespace
}  // namespace vesk_agent
