/*
 * Checks how the list of action offers is put together from two sources: catalogue entries, which
 * carry a provider number, and application rows run against open documents. Most tests use kTable,
 * whose resource functions return fixed trees, and compare qualified ids in order. Tests that need
 * a different row change a copy of the table. The later tests cover the catalogue memo, size caps,
 * permission filtering, deduplication and the search for one brokered offer.
 */
#include "apps/agent/session/offers.hpp"

#include <gtest/gtest.h>

#include "apps/agent/planning/binding.hpp"
#include "tests/agent/planning_fixtures.hpp"

namespace vesk_agent {
namespace {

using namespace vesk_agent::testing;
using vesk_actions::ActionSpec;
using vesk_actions::Resource;
using vesk_collab::CatalogueEntry;

// ---- three application rows whose catalogues are fixed trees ----

std::vector<Resource> wp_resources(const AgentView&, const crdt::Document&) {
  // The review is a child of the document, so this row returns one top-level resource but yields
  // two offers: the document's insert-table first, then the review's comment.
  Resource doc("word-processor.document", "word_processor.document", "Document");
  doc.with_action(ActionSpec("insert-table", "Insert table"));
  Resource review("word-processor.review", "word_processor.review", "Review");
  review.with_action(ActionSpec("comment", "Comment"));
  doc.with_child(std::move(review));
  return {doc};
}
std::vector<Resource> chat_resources(const AgentView&, const crdt::Document&) {
  Resource channel("chat.channel.general", "chat.channel", "#general");
  channel.with_action(ActionSpec("send", "Send a message"));
  // The same resource and action as the word processor's review comment: a
  // duplicate among the local offers.
  Resource review("word-processor.review", "word_processor.review", "Review");
  review.with_action(ActionSpec("comment", "Comment"));
  return {channel, review};
}
std::vector<Resource> no_resources(const AgentView&, const crdt::Document&) { return {}; }
std::optional<std::string> no_content(const AgentView&, const crdt::Document&) { return std::nullopt; }
// The tests depend on a value being present, not on which one: the string appears in no
// expectation.
std::optional<std::string> image_content(const AgentView&, const crdt::Document&) { return "blobhash"; }
bool never(const crdt::Document&) { return false; }
void no_decoders(vesk_actions::ActionRegistry&) {}

// Row order matters, since the openings are listed in it. The second field is the wording shown in
// an opening's label and description, and the third is the name its id is built from, as in
// "word-processor.app#open".
const std::array<AppAdapter, 3> kTable = {{
    {"zz.vesk.word-processor", "the word processor", "word-processor", never, wp_resources, no_decoders, no_content,
     true},
    {"zz.vesk.chat", "the conversation", "chat", never, chat_resources, no_decoders, no_content, false},
    {"zz.vesk.photos", "the photo editor", "photos", never, no_resources, no_decoders, no_content, false},
}};

// Keeps the order of the offers, so comparing against its result checks the order as well as the
// contents.
std::vector<std::string> ids(const std::vector<ActionOffer>& offers) {
  std::vector<std::string> out;
  for (const auto& o : offers) out.push_back(qualified_action_id(o));
  return out;
}

TEST(ProviderNumber, DecimalWithOptionalPlus) {
  struct Case {
    std::string text;
    std::optional<uint64_t> number;
  };
  // The limit is on the value, not on the length: the long zero-padded text still gives 12, while
  // one more than UINT64_MAX gives nothing. The whole text must be digits after an optional plus,
  // so a lone sign, a leading space or a trailing letter is refused.
  const Case cases[] = {
      {"12", 12},
      {"+12", 12},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"000000000000000000012", 12},
      {"123456789012345678901", std::nullopt},
      {"-12", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 12", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_provider_number(c.text), c.number) << c.text;
}

TEST(CatalogueOffers, ProviderNumberOrRoomElseNoOffer) {
  auto op = opening("word-processor.document", "insert-table", "Insert table");
  // The same opening is used throughout, so only the provider text or a missing opening decides
  // the outcome. A number keeps its value, "+7" giving 7, and a "workspace:" room gives provider
  // 0. The other four entries vanish without disturbing the order of the three kept.
  std::vector<CatalogueEntry> entries = {
      {"12", "zz.vesk.word-processor", op},
      {"+7", "chat", op},
      {"workspace:6f1c2a4e-0b5d-4c8e-9a71-3e2f5d6c7b80", "photos", op},
      {"-12", "chat", op},  // neither a number nor a room
      {"12a", "chat", op},
      {"", "chat", op},
      {"13", "chat", std::nullopt},  // no opening
  };
  auto offers = offers_from_catalogue(entries);
  ASSERT_EQ(offers.size(), 3u);
  EXPECT_EQ(offers[0], brokered(12, "zz.vesk.word-processor", op));
  EXPECT_EQ(offers[1], brokered(7, "chat", op));
  EXPECT_EQ(offers[2], brokered(0, "photos", op));
  EXPECT_EQ(qualified_action_id(offers[0]), "broker:12:word-processor.document#insert-table");
}

TEST(SurveyOpenings, NoReplicaGivesTheApplicationOffersInTableOrder) {
  // With no source there is no document to build a catalogue from, so each row contributes just
  // the operation that opens its application.
  auto offers = survey_openings({}, AgentView{}, agent_permissions(), kTable);
  EXPECT_EQ(ids(offers), (std::vector<std::string>{"word-processor.app#open", "chat.app#open", "photos.app#open"}));
  const auto& o = offers[0].opening;
  EXPECT_FALSE(offers[0].is_brokered());
  EXPECT_EQ(offers[0].application, "word-processor");
  EXPECT_EQ(o.resource_kind, "applications.app");
  EXPECT_EQ(o.resource_label, "the word processor");
  EXPECT_EQ(o.action_label, "open the word processor");
  EXPECT_EQ(o.description, "the word processor is not open in this room, so none of what it can do is here to be "
                           "named yet. Opening it is what puts its own operations on this list.");
  EXPECT_FALSE(o.unavailable);
  EXPECT_TRUE(o.params.empty());
  EXPECT_FALSE(o.content_input);
  // The permission is compared with the grant when offers are filtered. Openings ask for Write,
  // which the default agent permissions allow, whereas the Invite action in the permission test
  // below is refused under the same grant.
  EXPECT_EQ(o.contract.permission, vesk_actions::Permission::Write);
  EXPECT_EQ(o.contract.risk, vesk_actions::Risk::Low);
  EXPECT_EQ(o.contract.confirmation, vesk_actions::ConfirmationPolicy::none());
  EXPECT_EQ(o.contract.retry, vesk_actions::RetryPolicy::AtMostOnce);
  EXPECT_FALSE(o.contract.reversible);
  EXPECT_EQ(o.contract.execution, vesk_actions::ExecutionMode::immediate());
  EXPECT_EQ(o.contract.result, vesk_actions::ResultKind::none());
}

TEST(SurveyOpenings, AnOpenReplicaOffersItsCatalogueAndNoOpening) {
  crdt::Document wp_doc, photos_doc;
  // Each source points at its row and its document, so both must outlive the survey. Offers from
  // the sources come first and the openings of the remaining applications follow.
  std::vector<OfferSource> sources = {{&kTable[0], &wp_doc}, {&kTable[2], &photos_doc}};
  auto offers = survey_openings(sources, AgentView{}, agent_permissions(), kTable);
  // The photos replica yields no resources, so photos still gets its opening.
  EXPECT_EQ(ids(offers),
            (std::vector<std::string>{"word-processor.document#insert-table", "word-processor.review#comment",
                                      "chat.app#open", "photos.app#open"}));
  EXPECT_EQ(offers[0].application, "word-processor");
}

TEST(SurveyOpenings, ContentToOpenGivesEveryApplicationOfferTheContentInput) {
  std::array<AppAdapter, 3> table = kTable;
  // An empty catalogue makes the word processor count as not open, so it gets an opening as well,
  // and all three offers are openings.
  table[0].resources = no_resources;
  table[0].content_to_open = image_content;
  crdt::Document doc;
  std::vector<OfferSource> sources = {{&table[0], &doc}};
  auto offers = survey_openings(sources, AgentView{}, agent_permissions(), table);
  ASSERT_EQ(offers.size(), 3u);
  // Only the first row reports content, yet the openings of chat and photos take the input too:
  // one source with content is enough for the whole list.
  for (const auto& o : offers) {
    ASSERT_TRUE(o.opening.content_input) << qualified_action_id(o);
    EXPECT_EQ(*o.opening.content_input, (vesk_actions::ContentInput{"The content to open it onto", "", true}));
    EXPECT_TRUE(o.consumes_content());
  }
}

// How many times the counting row below built its catalogue.
int builds = 0;
// Returns the same tree as wp_resources, so counting the builds leaves the offers unchanged.
std::vector<Resource> counted_resources(const AgentView& view, const crdt::Document& doc) {
  ++builds;
  return wp_resources(view, doc);
}
// Tells the memo which views count as equal for a row. This one ignores the caret, so moving it
// does not call for a new catalogue.
bool same_name(const AgentView& a, const AgentView& b) { return a.agent_name == b.agent_name; }

TEST(CatalogueMemo, OneBuildServesTheOffersTheOpeningsAndTheStepUntilTheDocumentOrItsViewChanges) {
  std::array<AppAdapter, 3> table = kTable;
  table[0].resources = counted_resources;
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("aa"));
  CatalogueMemo memo;
  std::vector<OfferSource> sources = {{&table[0], &doc, &memo}};
  AgentView view;
  view.agent_name = "Vadade";
  builds = 0;
  // Four offers: two from the word processor's catalogue and the openings of chat and photos. This
  // call makes the first build.
  EXPECT_EQ(survey_openings(sources, view, agent_permissions(), table).size(), 4u);
  EXPECT_TRUE(app_has_openings(sources, view, "word-processor"));
  // The size counts top-level resources, so the review nested in the document is not included.
  EXPECT_EQ(memo.resources(table[0], view, doc).size(), 1u);
  // The survey, the question about openings and the direct read shared a single build.
  EXPECT_EQ(builds, 1);

  // A caret elsewhere is another view for a row that reads all of it...
  AgentView moved = view;
  moved.caret_offset = 7;
  (void)memo.resources(table[0], moved, doc);
  EXPECT_EQ(builds, 2);
  // ...but not for one that reads only the name.
  table[0].same_catalogue_view = same_name;
  (void)memo.resources(table[0], view, doc);
  // The memo last served the moved view. The view passed now differs from it only in the caret,
  // which same_name ignores, so the count stays at 2.
  EXPECT_EQ(builds, 2);

  // A change, committed or not, a rollback, and forgetting: built again.
  ASSERT_TRUE(doc.put(crdt::ROOT, "k", int64_t{1}));
  (void)memo.resources(table[0], view, doc);
  EXPECT_EQ(builds, 3);
  doc.commit();
  (void)memo.resources(table[0], view, doc);
  // Committing adds no new value, yet it still makes the stored catalogue stale.
  EXPECT_EQ(builds, 4);
  ASSERT_TRUE(doc.put(crdt::ROOT, "k", int64_t{2}));
  (void)memo.resources(table[0], view, doc);
  doc.rollback();
  (void)memo.resources(table[0], view, doc);
  // Two builds since the last check: one for the uncommitted put and one after the rollback. Going
  // back to the earlier content does not bring the earlier catalogue back.
  EXPECT_EQ(builds, 6);
  memo.clear();
  (void)memo.resources(table[0], view, doc);
  // The document and view are unchanged here, so this build comes from clear alone.
  EXPECT_EQ(builds, 7);
  // Without a memo, every question builds.
  sources[0].memo = nullptr;
  EXPECT_TRUE(app_has_openings(sources, view, "word-processor"));
  EXPECT_EQ(builds, 8);
}

TEST(Offers, TextsPastTheirCapsAreCutAndIdsPastTheirsAreNotOffered) {
  vesk_actions::ActionOpening opening;
  opening.resource_id = "chat.channel:c1";
  opening.action_id = "open";
  opening.resource_label = std::string(30'000, 'n');
  opening.action_label = "\u00e9" + std::string(600, 'a');
  opening.description = std::string(10'000, 'd');
  for (const ActionOffer& offer : {ActionOffer::local("chat", opening), ActionOffer::brokered(3, "chat", opening)}) {
    // The cap counts the ellipsis, which takes three bytes in UTF-8: 477 + 3 = 480.
    EXPECT_EQ(offer.opening.resource_label, std::string(477, 'n') + "\u2026");
    // Caps count bytes, not characters. The accented letter takes two, so 2 + 475 + 3 = 480,
    // leaving room for two fewer plain letters than in the label above.
    EXPECT_EQ(offer.opening.action_label, "\u00e9" + std::string(475, 'a') + "\u2026");
    // The description has a larger cap: 4093 + 3 = 4096 bytes.
    EXPECT_EQ(offer.opening.description, std::string(4093, 'd') + "\u2026");
    EXPECT_EQ(offer.opening.resource_id, "chat.channel:c1");
  }
  // Within the caps nothing changes.
  vesk_actions::ActionOpening small = opening;
  // Exactly 480 bytes still fits, so the cap is inclusive and no ellipsis is added.
  small.resource_label = std::string(480, 'n');
  small.action_label = "Open";
  small.description = std::nullopt;
  EXPECT_EQ(ActionOffer::local("chat", small).opening, small);

  EXPECT_TRUE(offerable(opening));
  // Ids are used for matching, so a shortened one would no longer name the same resource. An
  // overlong id therefore drops the offer instead of being cut.
  opening.resource_id = "chat.channel:" + std::string(1024, 'c');
  EXPECT_FALSE(offerable(opening));
  std::array<AppAdapter, 3> table = kTable;
  table[0].resources = [](const AgentView&, const crdt::Document&) {
    Resource long_id("word-processor.document:" + std::string(2000, 'x'), "word_processor.document", "Document");
    long_id.with_action(ActionSpec("rename", "Rename"));
    return std::vector<Resource>{long_id};
  };
  crdt::Document doc;
  std::vector<OfferSource> sources = {{&table[0], &doc}};
  // The word processor's only action is dropped for its long id, yet no opening takes its place.
  // Its catalogue was not empty, so it still counts as open, unlike the photos replica earlier
  // that returned no resources.
  EXPECT_EQ(ids(survey_openings(sources, AgentView{}, agent_permissions(), table)),
            (std::vector<std::string>{"chat.app#open", "photos.app#open"}));
}

TEST(SurveyOpenings, PermissionFiltersLocalAndApplicationOffers) {
  // A grant for the word processor alone: the chat's actions and the
  // openings of chat and photos are refused.
  auto permissions = agent_permissions(vesk_ui::GrantScope::OwnApplication);
  crdt::Document wp_doc, chat_doc;
  std::vector<OfferSource> sources = {{&kTable[1], &chat_doc}};
  auto offers = survey_openings(sources, AgentView{}, permissions, kTable);
  // chat.channel.general#send is refused; the review comment (subject
  // word-processor) is allowed; only the word processor's opening stays.
  EXPECT_EQ(ids(offers), (std::vector<std::string>{"word-processor.review#comment", "word-processor.app#open"}));

  // An action above the grant's level is refused too.
  std::array<AppAdapter, 3> table = kTable;
  table[0].resources = [](const AgentView&, const crdt::Document&) {
    Resource doc("word-processor.document", "word_processor.document", "Document");
    ActionSpec invite("invite", "Invite someone");
    // Only this action's permission is raised. The rename beside it keeps the one it was built
    // with and passes, which shows that filtering works per action and not per resource.
    invite.contract.permission = vesk_actions::Permission::Invite;
    doc.with_action(invite).with_action(ActionSpec("rename", "Rename"));
    return std::vector<Resource>{doc};
  };
  sources = {{&table[0], &wp_doc}};
  EXPECT_EQ(ids(survey_openings(sources, AgentView{}, agent_permissions(), table)),
            (std::vector<std::string>{"word-processor.document#rename", "chat.app#open", "photos.app#open"}));
}

TEST(PermissionSubject, OpeningOperationsAskAboutTheApplication) {
  // Writes the subject as "application/action", or as the application alone when the subject has
  // no action, which is how a question about the whole application appears.
  auto subject = [](std::string resource, std::string action) {
    auto s = permission_subject(opening(std::move(resource), std::move(action), "x"));
    return s.application + (s.action ? "/" + *s.action : "");
  };
  // Both "photos.app" and "app.chat" with "open" ask about the application itself. The match is
  // exact: "photos.app.x" below has a further part, so it is treated as an ordinary resource and
  // keeps its action.
  EXPECT_EQ(subject("photos.app", "open"), "photos");
  EXPECT_EQ(subject("app.chat", "open"), "chat");
  EXPECT_EQ(subject("word-processor.document", "insert-table"), "word-processor/insert-table");
  // An id without a dot serves as the application name as it stands.
  EXPECT_EQ(subject("files", "list"), "files/list");
  EXPECT_EQ(subject("photos.app.x", "open"), "photos/open");
}

TEST(Offers, CatalogueThenTwoReplicasAreDeduplicatedInOrder) {
  // The room's list: the brokered offers, then each local offer whose
  // resource and action are not listed yet; the first listed wins.
  auto insert_table = opening("word-processor.document", "insert-table", "Insert table");
  std::vector<CatalogueEntry> catalogue = {
      {"7", "zz.vesk.word-processor", insert_table},
      {"9", "files", opening("files.entry", "save", "Save", "Entry", "files.entry")},
      {"9", "files", opening("files.entry", "save", "Save again", "Entry", "files.entry")},
  };
  crdt::Document wp_doc, chat_doc;
  std::vector<OfferSource> sources = {{&kTable[0], &wp_doc}, {&kTable[1], &chat_doc}};
  // The brokered list must be in place before the local offers are appended, since the first
  // listed wins. Matching is on resource and action, not on the qualified id, so
  // "broker:7:word-processor.document#insert-table" blocks the local offer although the two ids
  // differ.
  auto list = dedupe_offers(brokered_offers(catalogue, agent_permissions()));
  append_distinct(list, survey_openings(sources, AgentView{}, agent_permissions(), kTable));
  EXPECT_EQ(ids(list), (std::vector<std::string>{
                           "broker:7:word-processor.document#insert-table",  // shadows the local insert-table
                           "broker:9:files.entry#save",
                           "word-processor.review#comment",  // the word processor's, not the chat's copy
                           "chat.channel.general#send",
                           "photos.app#open",
                       }));
  // The two review comments have the same id, so the application is what shows which of them was
  // kept.
  EXPECT_EQ(list[2].application, "word-processor");
  EXPECT_EQ(list[1].opening.action_label, "Save");
}

TEST(FindBrokeredOffer, ExactIdThenResourceAndActionPair) {
  auto insert_table = opening("word-processor.document", "insert-table", "Insert table");
  std::vector<CatalogueEntry> catalogue = {
      {"7", "zz.vesk.word-processor", insert_table},
      {"8", "chat", opening("chat.channel.general", "send", "Send")},
  };
  auto permissions = agent_permissions();
  auto exact = find_brokered_offer(catalogue, permissions, "broker:8:chat.channel.general#send", std::nullopt);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->provider, 8u);

  // A local-form id finds the brokered offer of the same resource and action
  // when the caller passes the pair.
  std::string local = "word-processor.document#insert-table";
  // Despite its name, the parser also takes an id with no "broker:" prefix and gives the resource
  // and action pair the search falls back on.
  auto pair = parse_broker_action_id(local);
  auto found = find_brokered_offer(catalogue, permissions, local, pair);
  ASSERT_TRUE(found);
  EXPECT_EQ(qualified_action_id(*found), "broker:7:word-processor.document#insert-table");
  // Without the pair only the exact id counts, and the brokered one begins with "broker:7:", so
  // the local form finds nothing.
  EXPECT_FALSE(find_brokered_offer(catalogue, permissions, local, std::nullopt));
  // A "broker:" id must match exactly.
  EXPECT_FALSE(
      find_brokered_offer(catalogue, permissions, "broker:9:word-processor.document#insert-table", std::nullopt));
  // A refused subject is not found.
  auto own = agent_permissions(vesk_ui::GrantScope::OwnApplication);
  // The same id was found above under the default permissions, so the narrower grant alone hides
  // it.
  EXPECT_FALSE(find_brokered_offer(catalogue, own, "broker:8:chat.channel.general#send", std::nullopt));
}

}  // namespace
}  // namespace vesk_agent
