// Argument derivation: each decoder's good arguments and each refusal with
// its fixed sentence; the label rule; the action spec builders and the decoder.

#include <gtest/gtest.h>

#include <string>

#include "apps/word-processor/action.hpp"
#include "apps/word-processor/args.hpp"
#include "apps/word-processor/catalogue.hpp"
#include "apps/word-processor/decoder.hpp"
#include "apps/word-processor/operation.hpp"
#include "apps/word-processor/specs.hpp"
#include "runtime/actions/door.hpp"
#include "tests/word-processor/catalogue_test_support.hpp"

namespace {

namespace va = vesk_actions;
namespace wp = word_processor;
using vesk::json::Value;
using Action = wp::WordProcessorAction;
using Op = wp::WordProcessorOperation;

// Wraps parsed JSON as arguments with no parameter list involved, so a case can hand a decoder
// shapes such as {} or {"path":7} and see the decoder's own answer to them.
va::ActionArgs args(std::string_view json) { return va::ActionArgs::unchecked(Value::parse(std::string(json))); }

// The action an encoded payload carries (the test fails when it is not one).
Action decoded(const va::EncodedAction& e) {
  // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
  // function that returns an Action. After a failure the function goes on and hands back a default
  // Action.
  EXPECT_EQ(e.kind, wp::kActionPayloadKind) << e.payload_text();
  auto a = Action::from_json(e.payload);
  EXPECT_TRUE(a) << e.payload_text();
  return a ? *a : Action{};
}

// A refusal is itself an EncodedAction, not an error value, so the tests compare a decoder's whole
// return value with this one.
va::EncodedAction invalid(std::string_view sentence) { return va::EncodedAction::invalid_arguments(sentence); }

// ---- file operations ----

TEST(DeriveFileOperation, PathTable) {
  struct Case {
    wp::FileOperation which;
    const char* json;
    // The expected value is a whole operation, so a decoder that reads the path well but builds
    // the wrong variant still fails its row.
    Op expected;
  };
  // A blank path counts as absent, and blank includes Unicode spaces such as U+3000. A path with
  // anything else in it is carried untrimmed: "/a b.md " keeps its last space.
  const Case cases[] = {
      {wp::FileOperation::Open, "{}", Op::Open{std::nullopt}},
      {wp::FileOperation::Open, R"({"path":"   "})", Op::Open{std::nullopt}},
      {wp::FileOperation::Open, R"({"path":"\t\u3000"})", Op::Open{std::nullopt}},
      {wp::FileOperation::Open, R"({"path":"/a b.md "})", Op::Open{std::string("/a b.md ")}},
      {wp::FileOperation::Save, R"({"path":""})", Op::Save{std::nullopt}},
      {wp::FileOperation::Save, R"({"path":"/tmp/x.md"})", Op::Save{std::string("/tmp/x.md")}},
      {wp::FileOperation::SaveAs, R"({"path":7})", Op::SaveAs{std::nullopt}},  // not a text: absent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The first call picks the operation and returns the decoder; the second call runs it on the
    // arguments.
    va::EncodedAction e = wp::derive_file_operation(c.which)(args(c.json));
    EXPECT_EQ(e, wp::encode_operation(wp::kOperationPayloadKind, c.expected));
  }
  // The table encodes both sides with the same encoder, so a changed wire format could pass there
  // unseen. This literal pins it: an absent path is written as an explicit null, and the key is
  // not left out.
  EXPECT_EQ(wp::derive_file_operation(wp::FileOperation::Open)(args("{}")).payload_text(), R"({"Open":{"path":null}})");
}

// A planner's path is checked as it would be carried, for each of the three.
TEST(DeriveFileOperation, RefusesPathsThatAreNotSafe) {
  struct Case {
    const char* json;
    std::string_view sentence;
  };
  // The row "/tmp/.." shows that a parent segment counts at the very end too, without a slash
  // after it. The last row is relative, has a parent segment and holds a NUL all at once, so it
  // fixes which refusal wins when several apply.
  const Case cases[] = {
      {R"({"path":"notes.md"})", wp::kPathNotAbsolute},
      {R"({"path":" /tmp/x.md"})", wp::kPathNotAbsolute},  // untrimmed, so not absolute
      {R"({"path":"~/x.md"})", wp::kPathNotAbsolute},
      {R"({"path":"/tmp/../etc/passwd"})", wp::kPathHasParentSegment},
      {R"({"path":"/tmp/.."})", wp::kPathHasParentSegment},
      {R"({"path":"/tmp/x\u0000.md"})", wp::kPathHasNul},
      {R"({"path":"../x\u0000"})", wp::kPathHasNul},  // the NUL is named first
  };
  // Seven paths for three operations give 21 checks, so a rule dropped from just one of the
  // operations is caught.
  for (wp::FileOperation which : {wp::FileOperation::Open, wp::FileOperation::Save, wp::FileOperation::SaveAs}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.json);
      EXPECT_EQ(wp::derive_file_operation(which)(args(c.json)), invalid(c.sentence));
    }
  }
  // A dot segment that only looks like a parent is kept.
  EXPECT_EQ(wp::derive_file_operation(wp::FileOperation::Save)(args(R"({"path":"/tmp/..x/.../a..md"})")),
            wp::encode_operation(wp::kOperationPayloadKind, Op::Save{std::string("/tmp/..x/.../a..md")}));
}

// ---- hyperlink ----

TEST(DeriveSetHyperlink, TargetTable) {
  // Two spans in different blocks, with different offsets, together with a region other than the
  // body, show that the decoder carries its whole captured context into the mark.
  std::vector<wp::Span> spans = {{"b1", 0, 4}, {"b2", 2, 3}};
  auto decoder = wp::derive_set_hyperlink(spans, wp::Region::Header);
  struct Case {
    const char* json;
    const char* target;  // nullptr: refused
  };
  const Case cases[] = {
      {R"({"target":"https://example.com/x"})", "https://example.com/x"},
      {R"({"target":"  https://example.com  "})", "https://example.com"},
      {R"({"target":"\nmailto:ann@example.com\t"})", "mailto:ann@example.com"},
      {R"({"target":"#intro"})", "#intro"},
      {R"({"target":"http://example.com"})", nullptr},
      {R"({"target":"https://user@example.com"})", nullptr},
      {R"({"target":"ftp://example.com/file"})", nullptr},
      {R"({"target":"#"})", nullptr},
      {R"({"target":"   "})", nullptr},
      {"{}", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    va::EncodedAction e = decoder(args(c.json));
    // Refused rows must leave the loop body here, because the comparison below builds a text from
    // c.target, which is null for them.
    if (!c.target) {
      EXPECT_EQ(e, invalid("hyperlink target must use https:, mailto:, or #bookmark"));
      continue;
    }
    EXPECT_EQ(decoded(e), Action::set_mark(wp::Region::Header, spans, "link", wp::MarkValue::str(c.target), {}));
  }
}

// ---- replacing the selection ----

TEST(DeriveReplaceSelection, TextTable) {
  // The two block ids and the two offsets all differ, so a decoder that swaps start and end cannot
  // pass.
  auto decoder = wp::derive_replace_selection(wp::Region::Footer, "s", 2, "e", 5);
  // Absent and null are refused, but an empty text is a real answer: it replaces the selection
  // with nothing. For that reason the decoder must tell "no text" from "empty text", and it
  // carries spaces around the words unchanged.
  EXPECT_EQ(decoder(args("{}")), invalid("replacement text is required"));
  EXPECT_EQ(decoder(args(R"({"text":null})")), invalid("replacement text is required"));
  EXPECT_EQ(decoded(decoder(args(R"({"text":""})"))),
            Action::replace_selection(wp::Region::Footer, "s", 2, "e", 5, ""));
  EXPECT_EQ(decoded(decoder(args(R"({"text":"  two words "})"))),
            Action::replace_selection(wp::Region::Footer, "s", 2, "e", 5, "  two words "));
}

// ---- comments and replies ----

TEST(DeriveAddComment, AuthorTextAndDateTable) {
  auto decoder = wp::derive_add_comment("b1", 3, 9);
  // One sentence covers both rules, so the answer does not tell which one refused. Each refused
  // row below therefore breaks a single rule: either the author is blank or absent, or the text is
  // too long.
  const std::string sentence = "comment author is required and comment text is too long";
  // The limit is inclusive: 1,000,000 characters pass and 1,000,001 are refused.
  std::string at_limit(1'000'000, 'x');
  std::string over_limit = at_limit + "y";
  std::string multibyte_at_limit;
  for (int i = 0; i < 1'000'000; ++i) multibyte_at_limit += "\u00e9";  // 2,000,000 bytes, 1,000,000 characters

  struct Case {
    std::string json;
    std::optional<Action> expected;  // none: refused
  };
  // Only the author is trimmed. Text and date go through as given, and " soon " shows that the
  // date is not parsed either. An absent text or date becomes an empty string, while an author
  // made only of spaces, Unicode ones included, counts as absent.
  const Case cases[] = {
      {R"({"author":"Ann","text":"Looks good","date":"2024-05-01"})",
       Action::add_comment("b1", 3, 9, "Ann", "2024-05-01", "Looks good")},
      {R"({"author":"  Ann Lee \n","text":"  spaced  "})",
       Action::add_comment("b1", 3, 9, "Ann Lee", "", "  spaced  ")},
      {R"({"author":"Ann","text":"x","date":" soon "})", Action::add_comment("b1", 3, 9, "Ann", " soon ", "x")},
      {R"({"author":"Ann"})", Action::add_comment("b1", 3, 9, "Ann", "", "")},
      {R"({"author":"Ann","text":")" + at_limit + R"("})", Action::add_comment("b1", 3, 9, "Ann", "", at_limit)},
      {R"({"author":"Ann","text":")" + multibyte_at_limit + R"("})",
       Action::add_comment("b1", 3, 9, "Ann", "", multibyte_at_limit)},
      {R"({"author":"Ann","text":")" + over_limit + R"("})", std::nullopt},
      {R"({"author":"   ","text":"x"})", std::nullopt},
      {R"({"author":"\u00a0\u3000","text":"x"})", std::nullopt},
      {R"({"text":"x"})", std::nullopt},
  };
  for (const Case& c : cases) {
    // Some rows hold a million characters or more; the cut keeps a failure message readable.
    SCOPED_TRACE(c.json.substr(0, 80));
    va::EncodedAction e = decoder(args(c.json));
    if (c.expected) {
      EXPECT_EQ(decoded(e), *c.expected);
    } else {
      EXPECT_EQ(e, invalid(sentence));
    }
  }
}

// Replies follow the same rules as new comments, namely a trimmed author, an untrimmed date and
// the same text limit, but they refuse with their own sentence and carry a comment id in place of
// a text range.
TEST(DeriveReplyToComment, AuthorTextAndDateTable) {
  auto decoder = wp::derive_reply_to_comment("c7");
  const std::string sentence = "reply author is required and reply text is too long";
  EXPECT_EQ(decoded(decoder(args(R"({"author":" Bob ","text":"Agreed"})"))),
            Action::reply_to_comment("c7", "Bob", "", "Agreed"));
  EXPECT_EQ(decoded(decoder(args(R"({"author":"Bob","text":"","date":"2024-05-02"})"))),
            Action::reply_to_comment("c7", "Bob", "2024-05-02", ""));
  EXPECT_EQ(decoder(args(R"({"author":"","text":"Agreed"})")), invalid(sentence));
  // This is one character over the limit that the comment table shows to be accepted.
  EXPECT_EQ(decoder(args(R"({"author":"Bob","text":")" + std::string(1'000'001, 'z') + R"("})")), invalid(sentence));
}

// ---- placing an image ----

TEST(DerivePlaceImage, ContentTable) {
  wp_catalogue_test::Environment env;
  auto png = wp_catalogue_test::png_bytes(640, 480);
  auto png_hash = qdoc::blobstore::put(png);
  auto zero = wp_catalogue_test::png_bytes(0, 0);
  auto zero_hash = qdoc::blobstore::put(zero);
  // Both hashes are dereferenced below, so a failed put has to end the test here.
  ASSERT_TRUE(png_hash && zero_hash);

  // Unlike the decoders above, this one takes the store key itself as a string and not an argument
  // object. The content spec further down is what connects the two.
  auto decoder = wp::derive_place_image("p1", 4);
  // The action carries the picture's bytes, not its hash: the store is read while decoding, so
  // applying the action needs no further lookup.
  EXPECT_EQ(decoded(decoder(*png_hash)), Action::insert_image("p1", 4, png, 640, 480));
  // A size the header does not tell is left out rather than written as 0.
  EXPECT_EQ(decoded(decoder(*zero_hash)), Action::insert_image("p1", 4, zero, std::nullopt, std::nullopt));

  // This text has the form of a store key but nothing is stored under it. The malformed keys below
  // get the same sentence, so a caller cannot tell the two cases apart.
  const std::string missing(64, 'a');
  EXPECT_EQ(decoder(missing), invalid("content `" + missing + "` is not available on this machine"));
  // Texts that are not store keys never reach the file system, and are named unchanged.
  for (std::string bad :
       {std::string("../../etc/passwd"), std::string(""), png_hash->substr(0, 63), std::string(64, 'A')}) {
    // The four texts fail on form: a path, an empty text, a key one character short, and 64
    // characters in the wrong case.
    SCOPED_TRACE(bad);
    EXPECT_EQ(decoder(bad), invalid("content `" + bad + "` is not available on this machine"));
  }
}

// Whatever the blob store holds is placed; a format whose size the store does
// not read (BMP) or no picture at all goes in without dimensions.
TEST(DerivePlaceImage, AnyContentIsPlacedWithTheDimensionsItTells) {
  wp_catalogue_test::Environment env;
  const std::string text = "plain text, not a picture";
  struct Case {
    const char* name;
    crdt::Bytes bytes;
    std::optional<int64_t> width, height;
  };
  // Width and height are expected only where a size is read from the content, as for the GIF with
  // 7 by 5. The one-byte row makes sure that reading a header copes with content shorter than any
  // header.
  const Case cases[] = {
      {"bmp", qdoc::testing::bmp_bytes(3, 2), std::nullopt, std::nullopt},
      {"text", crdt::Bytes(text.begin(), text.end()), std::nullopt, std::nullopt},
      {"one byte", crdt::Bytes{0x42}, std::nullopt, std::nullopt},
      {"gif", qdoc::testing::gif_bytes(7, 5), 7, 5},
  };
  auto decoder = wp::derive_place_image("p1", 2);
  for (const Case& c : cases) {
    auto hash = qdoc::blobstore::put(c.bytes);
    ASSERT_TRUE(hash) << c.name;
    EXPECT_EQ(decoded(decoder(*hash)), Action::insert_image("p1", 2, c.bytes, c.width, c.height)) << c.name;
  }
}

TEST(DerivePlaceImage, OversizedContentIsRefusedBeforeEncoding) {
  wp_catalogue_test::Environment env;
  auto big = wp_catalogue_test::png_bytes(10, 10);
  // Growing a valid picture leaves its header intact, so the total size, one byte over the limit,
  // is all that is wrong. The put below still succeeds, which shows that the limit belongs to
  // placing and not to storing.
  big.resize(wp::kMaxImageBytes + 1, 0);
  auto hash = qdoc::blobstore::put(big);
  ASSERT_TRUE(hash);
  EXPECT_EQ(wp::derive_place_image("p1", 0)(*hash),
            invalid("content `" + *hash + "` is too large to place as an image"));
}

// The content spec reads "value" (absent as "") and hands it to the content decoder.
TEST(DerivePlaceImage, ThroughTheContentSpec) {
  wp_catalogue_test::Environment env;
  auto png = wp_catalogue_test::png_bytes(2, 3);
  auto hash = qdoc::blobstore::put(png);
  ASSERT_TRUE(hash);
  auto spec = wp::word_processor_content_spec("place-image", "Place image", "Image content", "content hash",
                                              wp::derive_place_image("p1", 0));
  auto e = spec.encode(args(R"({"value":")" + *hash + R"("})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(decoded(*e), Action::insert_image("p1", 0, png, 2, 3));
  // The encode itself succeeds even for a refusal: the refusal is the encoded value, so callers
  // must look at its kind and not only at whether encode gave a result.
  auto none = spec.encode(args("{}"));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, invalid("content `` is not available on this machine"));
}

// ---- through the door ----

// Each refusal reaches the person as its own sentence, and nothing is written.
TEST(ArgumentRefusals, ReachTheDoorAsTheirSentence) {
  wp_catalogue_test::Environment env;
  wp_catalogue_test::Representative fx(env);
  auto tree = wp::build_action_catalogue(fx.view, fx.td.doc);
  // The registry holds the real decoder, so the refusals below cannot come from an action kind
  // that nobody decodes.
  va::ActionRegistry registry;
  wp::register_word_processor_action_decoder(registry);
  const std::string comment = "word-processor.comment:" + fx.td.comments.at(0);
  // The selection comes first among the document's children, ahead of the other groups, so index 0
  // finds it without rebuilding its id.
  const std::string selection = tree[0].children.at(0).id;
  struct Case {
    std::string resource;
    const char* action;
    const char* json;
    std::string sentence;
  };
  // Each row gives its required argument as a text, which the binder lets through, so the refusal
  // comes from the derivation behind it.
  const Case cases[] = {
      {"word-processor.document", "set-hyperlink", R"({"target":"http://example.com"})",
       "hyperlink target must use https:, mailto:, or #bookmark"},
      {"word-processor.document", "add-comment", R"({"author":"  ","text":"x"})",
       "comment author is required and comment text is too long"},
      {comment, "reply", R"({"author":"\t","text":"x"})", "reply author is required and reply text is too long"},
      {"word-processor.document", "place-image", R"({"value":"nothing-here"})",
       "content `nothing-here` is not available on this machine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // A fresh transport for each row makes the empty request list below speak for that row alone.
    // The document is shared, so a write left by one row would also fail the rows after it.
    va::LocalTransport transport;
    auto out =
        va::door::invoke_json(fx.td.doc, tree, c.resource, c.action, Value::parse(c.json), {}, registry, transport);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), va::DoorError::Kind::InvalidArguments);
    EXPECT_EQ(out.error().display(), c.sentence);
    EXPECT_EQ(fx.td.doc.pending_ops(), 0u);
    EXPECT_TRUE(transport.requests().empty());
  }
  // A missing required argument is the binder's refusal, before any decoder runs.
  va::LocalTransport transport;
  // The empty object leaves out the replacement text, so the kind is Arguments here and not
  // InvalidArguments as in the rows above.
  auto out = va::door::invoke_json(fx.td.doc, tree, selection, "replace", Value::object(), {}, registry, transport);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), va::DoorError::Kind::Arguments);
}

// ---- labels ----

TEST(LabelFromText, Table) {
  // The two lengths sit on either side of the limit: 48 characters stay whole, while 49 are cut to
  // 45 plus an ellipsis.
  const std::string s48(48, 'a');
  const std::string s49(49, 'b');
  std::string e49;
  for (int i = 0; i < 49; ++i) e49 += "\u00e9";
  std::string e45;
  for (int i = 0; i < 45; ++i) e45 += "\u00e9";
  struct Case {
    std::string text;
    std::string expected;
  };
  // Runs of whitespace become one space and the ends are trimmed before the length is measured. In
  // the last row 24 + 6 + 23 characters shrink to 24 + 1 + 23 = 48, which just fits, so nothing is
  // cut. A text that is empty after this gives the fallback.
  const Case cases[] = {
      {s48, s48},
      {s49, std::string(45, 'b') + "\u2026"},
      {e49, e45 + "\u2026"},  // characters, not bytes
      {"  two \n  words  ", "two words"},
      {"a\u00a0b\u3000c\td", "a b c d"},
      {"   \n\t ", "FALLBACK"},
      {"", "FALLBACK"},
      // 46 characters of words plus spaces that collapse: counted after joining.
      {std::string(24, 'x') + "      " + std::string(23, 'y'), std::string(24, 'x') + " " + std::string(23, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wp::label_from_text(c.text, "FALLBACK"), c.expected);
  }
}

// ---- builders ----

TEST(SpecBuilders, DestructiveByIdSubstring) {
  // The id alone decides: "delete" or "remove" anywhere in it, in lower case, marks the action
  // destructive, and "xremovex" is enough. Choosing an id for a new action therefore also chooses
  // its risk and whether it must be confirmed.
  struct Case {
    const char* id;
    bool destructive;
  };
  const Case cases[] = {{"delete", true},  {"delete-row", true},  {"xremovex", true}, {"insert-table", false},
                        {"Delete", false}, {"REMOVE-all", false}, {"dele-te", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The same harmless action is used for every row, so only the id can make the difference.
    auto spec = wp::word_processor_action_spec(c.id, "L", Action::insert_table("b", 1, 1));
    EXPECT_EQ(spec.is_destructive, c.destructive);
    EXPECT_EQ(spec.contract.risk, c.destructive ? va::Risk::Destructive : va::Risk::Low);
    // Nothing the word processor does can be taken back: a destructive action is confirmed first.
    EXPECT_EQ(spec.contract.confirmation,
              c.destructive ? va::ConfirmationPolicy::confirm() : va::ConfirmationPolicy::none());
  }
}

TEST(SpecBuilders, OperationSpecs) {
  auto view = wp::word_processor_operation_spec("zoom-in", "Zoom in", Op::ZoomIn{});
  EXPECT_EQ(view.contract.permission, va::Permission::Read);
  EXPECT_EQ(view.contract.risk, va::Risk::None);
  EXPECT_EQ(view.contract.retry, va::RetryPolicy::Idempotent);
  EXPECT_EQ(view.effect, va::EffectClass::View);
  EXPECT_FALSE(view.is_destructive);
  // A fixed operation ignores its arguments, so a call with none and a call with an unknown one
  // must encode alike.
  auto a = view.encode({});
  auto b = view.encode(args(R"({"anything":1})"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);  // the same bytes on every call
  EXPECT_EQ(a->kind, "word-processor.operation");
  // An operation without fields is written as a bare JSON string, unlike Open, which is an object
  // holding its path.
  EXPECT_EQ(a->payload_text(), "\"ZoomIn\"");

  // The id "save" holds neither "delete" nor "remove", so here the destructive flag comes from the
  // operation and not from the id rule.
  auto save = wp::word_processor_operation_spec("save", "Save", Op::Save{});
  EXPECT_TRUE(save.is_destructive);
  EXPECT_EQ(save.contract.execution, va::ExecutionMode::background(false));
  EXPECT_EQ(save.contract.result, va::ResultKind::job());
  EXPECT_EQ(save.contract.permission, va::Permission::Read);  // class 2 keeps its permission

  // Effect class and payload kind are the caller's here. Find is a plain Read view in the
  // catalogue, yet with ApplicationOperation passed in it gets Write, so the permission follows
  // the class given.
  auto fixed = wp::word_processor_fixed_operation_spec("x", "X", va::EffectClass::ApplicationOperation, "custom.kind",
                                                       Op::Find{});
  EXPECT_EQ(fixed.contract.permission, va::Permission::Write);
  EXPECT_EQ(fixed.encode({})->kind, "custom.kind");
}

TEST(SpecBuilders, ArgsSpecChecksTheDeclaredType) {
  // A decoder giving another kind than declared never reaches the registry.
  auto wrong = wp::word_processor_args_spec(
      "open", "Open", "path", va::EffectClass::ApplicationOperation, {va::ActionParam::text("path", "p", false)},
      std::string(wp::kOperationPayloadKind), va::ArgDecoder([](const va::ActionArgs&) {
        // The spec declares the operation kind, but this decoder answers with an action payload,
        // which is the mismatch under test.
        return wp::encode_word_processor_action(Action::insert_table("b", 1, 1));
      }));
  // The mismatch shows up as a refusal inside a successful encode, like a refusal from the decoder
  // itself.
  auto e = wrong.encode({});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, va::kInvalidArgumentsKind);
  ASSERT_TRUE(wrong.input);
  EXPECT_EQ(wrong.input->description, "path");
  EXPECT_EQ(wrong.operation_type, "word-processor.operation");

  // Copies share one decoder.
  auto copy = wrong;
  EXPECT_EQ(*copy.encode({}), *e);
}

// ---- the decoder ----

TEST(WordProcessorDecoder, TrailingTextAndErrors) {
  std::string json = Action::insert_table("b1", 2, 3).to_json();
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };

  // Whitespace after the JSON is tolerated; the list further down shows that any other trailing
  // text is not.
  for (std::string ok : {json, json + "  ", json + "\n\t\r\n "}) {
    auto d = wp::decode_word_processor_action(bytes(ok));
    ASSERT_TRUE(d) << ok;
    EXPECT_EQ((*d)->debug_text(), R"(InsertTable { after: "b1", rows: 2, cols: 3 })");
    EXPECT_FALSE((*d)->commits_itself());
  }
  // A second complete action after the first is refused too, so one payload holds exactly one
  // action. An unknown variant, empty input and broken JSON all come back as the same Decode kind,
  // with the payload kind filled in.
  for (std::string bad :
       {json + "x", json + json, std::string("{\"NoSuchVariant\":{}}"), std::string(""), std::string("[")}) {
    SCOPED_TRACE(bad);
    auto d = wp::decode_word_processor_action(bytes(bad));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind(), va::ActionError::Kind::Decode);
    EXPECT_EQ(d.error().payload_kind(), "word-processor.action");
    EXPECT_FALSE(d.error().message().empty());
  }
}

TEST(WordProcessorDecoder, RegisteringTwiceLeavesOne) {
  va::ActionRegistry registry;
  // The placeholder takes the kind first. If registering did not replace it, the decode below
  // would come back refused with "stale decoder".
  registry.insert("word-processor.action",
                  [](std::span<const uint8_t>) -> vesk::Result<va::DecodedAction, va::ActionError> {
                    return va::ActionError::refused("stale decoder");
                  });
  wp::register_word_processor_action_decoder(registry);
  wp::register_word_processor_action_decoder(registry);
  EXPECT_EQ(registry.kinds(), std::vector<std::string>{"word-processor.action"});
  auto d = registry.decode(wp::encode_word_processor_action(Action::insert_table("b1", 1, 1)));
  // gtest evaluates the streamed part only when the check fails, so error() is read only when
  // there is one.
  ASSERT_TRUE(d) << d.error().debug();
  // Operations are the application's to carry out: no decoder here.
  auto op = registry.decode(wp::encode_operation(wp::kOperationPayloadKind, Op::Find{}));
  ASSERT_FALSE(op);
  EXPECT_EQ(op.error().kind(), va::ActionError::Kind::UnknownType);
}

TEST(WordProcessorDecoder, AppliesThroughTheDocumentAction) {
  wp_catalogue_test::Environment env;
  auto td = qdoc::testing::build_doc("Hello");
  const std::string p = td.id(0);
  auto d = wp::decode_word_processor_action(wp::encode_word_processor_action(Action::insert_page_break(p, 2)).payload);
  ASSERT_TRUE(d);
  ASSERT_TRUE((*d)->apply(td.doc));
  EXPECT_GT(td.doc.pending_ops(), 0u);
  // Applying leaves its writes pending. Dropping them here lets the final count of 0 speak for the
  // refused action alone.
  td.doc.rollback();

  // Refusals come back as apply's own refusal, with nothing written.
  auto stale = wp::decode_word_processor_action(
      wp::encode_word_processor_action(Action::insert_page_break("no-such-block", 0)).payload);
  // Decoding succeeds although no such block exists: the decoder checks the form of an action, and
  // only apply looks at the document.
  ASSERT_TRUE(stale);
  auto status = (*stale)->apply(td.doc);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), va::ActionError::Kind::Refused);
  EXPECT_EQ(td.doc.pending_ops(), 0u);
}

}  // namespace
