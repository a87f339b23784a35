// The action vocabulary's JSON form both ways, its debug text, the operation
// encodings and the constructors.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "apps/word-processor/action.hpp"
#include "apps/word-processor/operation.hpp"
#include "runtime/base/json.hpp"

namespace word_processor {
namespace {

using A = WordProcessorAction;

// Ties an action to its exact JSON. The same list drives the writing, reading, array-form,
// duplicate-key and family tests, so a new variant needs an entry here to be covered by them.
struct Sample {
  A action;
  std::string json;
};

// One action per variant (and a few more for the field types), each with the
// exact text it is written as.
std::vector<Sample> samples() {
  return {
      {A::SpliceText{Region::Header, "b1", 2, 1, "h\xC3\xA9llo \"q\"\n\\\x01"},
       R"({"SpliceText":{"region":"Header","block":"b1","at":2,"del":1,"ins":"h)"
       "\xC3\xA9"
       R"(llo \"q\"\n\\\u0001"}})"},
      {A::ReplaceSelection{Region::Body, "b1", 0, "b2", 3, ""},
       R"({"ReplaceSelection":{"region":"Body","start_block":"b1","start":0,"end_block":"b2","end":3,"ins":""}})"},
      {A::SetMark{
           Region::Body, {Span{"b1", 0, 4}, Span{"b2", 1, 2}}, "link", MarkValue::str("https://x.org"), {"bold"}},
       R"({"SetMark":{"region":"Body","spans":[{"block":"b1","start":0,"end":4},{"block":"b2","start":1,"end":2}],)"
       R"("name":"link","value":{"Str":"https://x.org"},"also_clear":["bold"]}})"},
      {A::SetMark{Region::Footer, {Span{"f", 0, 1}}, "size", MarkValue::integer(-2), {}},
       R"({"SetMark":{"region":"Footer","spans":[{"block":"f","start":0,"end":1}],"name":"size","value":{"Int":-2},)"
       R"("also_clear":[]}})"},
      {A::SetMark{Region::Body, {Span{"b", 0, 1}}, "bold", std::nullopt, {}},
       R"({"SetMark":{"region":"Body","spans":[{"block":"b","start":0,"end":1}],"name":"bold","value":null,)"
       R"("also_clear":[]}})"},
      {A::SetParagraphStyle{Region::Body, {"b1", "b2"}, "heading", 2, std::nullopt},
       R"({"SetParagraphStyle":{"region":"Body","blocks":["b1","b2"],"kind":"heading","level":2,"ordered":null}})"},
      {A::ApplyNamedStyle{Region::Footer, {"f1"}, "quote", std::nullopt, 3, true},
       R"({"ApplyNamedStyle":{"region":"Footer","blocks":["f1"],"style":"quote","kind":null,"level":3,)"
       R"("ordered":true}})"},
      {A::SetBlockAttr{Region::Body, {"b1"}, "align", AttrValue::str("center")},
       R"({"SetBlockAttr":{"region":"Body","blocks":["b1"],"key":"align","value":{"Str":"center"}}})"},
      {A::SetBlockAttr{Region::Header, {"h"}, "indent", AttrValue::float64(1.5)},
       R"({"SetBlockAttr":{"region":"Header","blocks":["h"],"key":"indent","value":{"Float":1.5}}})"},
      {A::SetBlockAttr{Region::Body, {"b"}, "width", AttrValue::integer(12)},
       R"({"SetBlockAttr":{"region":"Body","blocks":["b"],"key":"width","value":{"Int":12}}})"},
      {A::SetPageMargins{72.0, 25.4, 1e300, -4.0},
       R"({"SetPageMargins":{"top":72.0,"right":25.4,"bottom":1e+300,"left":-4.0}})"},
      {A::SetStyleProperty{"heading1", "bold", AttrValue::boolean(false)},
       R"({"SetStyleProperty":{"style":"heading1","key":"bold","value":{"Bool":false}}})"},
      {A::DeleteStyle{"custom", {"b1"}}, R"({"DeleteStyle":{"style":"custom","fallback_blocks":["b1"]}})"},
      {A::SetImageCrop{"i1", 1, 2, 3, -4}, R"({"SetImageCrop":{"block":"i1","left":1,"top":2,"right":3,"bottom":-4}})"},
      {A::SetImageSize{"i1", 640, -480}, R"({"SetImageSize":{"block":"i1","width":640,"height":-480}})"},
      {A::SetImagePlacement{"i1", "page", "both", -100, 100, 3},
       R"({"SetImagePlacement":{"block":"i1","anchor":"page","wrap":"both","x":-100,"y":100,"page":3}})"},
      {A::InsertTable{"b7", 2, 2}, R"({"InsertTable":{"after":"b7","rows":2,"cols":2}})"},
      {A::EditTable{"t1", TableEdit::insert_row(3)}, R"({"EditTable":{"table":"t1","edit":{"InsertRow":{"at":3}}}})"},
      {A::EditTable{"t1", TableEdit::insert_column(1)},
       R"({"EditTable":{"table":"t1","edit":{"InsertColumn":{"at":1}}}})"},
      {A::EditTable{"t1", TableEdit::delete_row(2)}, R"({"EditTable":{"table":"t1","edit":{"DeleteRow":{"row":2}}}})"},
      {A::EditTable{"t1", TableEdit::delete_column(0)},
       R"({"EditTable":{"table":"t1","edit":{"DeleteColumn":{"column":0}}}})"},
      {A::EditTable{"t1", TableEdit::delete_table()}, R"({"EditTable":{"table":"t1","edit":"Delete"}})"},
      {A::InsertImage{"b1", 5, {0, 127, 255}, 320, std::nullopt},
       R"({"InsertImage":{"block":"b1","at":5,"bytes":[0,127,255],"width":320,"height":null}})"},
      {A::InsertPageBreak{Region::Body, "b1", 0}, R"({"InsertPageBreak":{"region":"Body","block":"b1","at":0}})"},
      {A::SplitBlock{Region::Header, "h1", 1, "list_item", false},
       R"({"SplitBlock":{"region":"Header","block":"h1","at":1,"kind":"list_item","ordered":false}})"},
      {A::InsertField{Region::Footer, "f1", 0, "page-number"},
       R"({"InsertField":{"region":"Footer","block":"f1","at":0,"field":"page-number"}})"},
      {A::GenerateToc{{TocTarget{"h1", 1, "Intro", 12}, TocTarget{"h2", 2, "More", std::nullopt}}},
       R"({"GenerateToc":{"entries":[{"heading":"h1","level":1,"text":"Intro","page":12},)"
       R"({"heading":"h2","level":2,"text":"More","page":null}]}})"},
      {A::PasteFragment{
           Region::Body,
           "b1",
           1,
           "b2",
           2,
           {ClipBlock{"paragraph", "ab", {MarkSpan{0, 2, "bold", MarkValue::boolean(true)}}, 1, true, "left"},
            ClipBlock{"heading", "c", {}, std::nullopt, std::nullopt, std::nullopt}},
           true},
       R"({"PasteFragment":{"region":"Body","start_block":"b1","start":1,"end_block":"b2","end":2,"blocks":[)"
       R"({"kind":"paragraph","text":"ab","marks":[{"start":0,"end":2,"name":"bold","value":{"Bool":true}}],)"
       R"("level":1,"ordered":true,"align":"left"},)"
       R"({"kind":"heading","text":"c","marks":[],"level":null,"ordered":null,"align":null}],)"
       R"("adopt_first_style":true}})"},
      {A::InsertParagraph{"b1", "text"}, R"({"InsertParagraph":{"after":"b1","text":"text"}})"},
      {A::RemoveBlocks{{"b1", "b2"}}, R"({"RemoveBlocks":{"blocks":["b1","b2"]}})"},
      {A::ReplaceBody{"# Title\n\nbody"}, R"({"ReplaceBody":{"markdown":"# Title\n\nbody"}})"},
      {A::AcceptChanges{std::nullopt}, R"({"AcceptChanges":{"id":null}})"},
      {A::RejectChanges{"c1"}, R"({"RejectChanges":{"id":"c1"}})"},
      {A::ResolveComment{"k1"}, R"({"ResolveComment":{"id":"k1"}})"},
      {A::AddComment{"b1", 0, 3, "Ann", "2024-01-02T03:04:05Z", "Nice"},
       R"({"AddComment":{"block":"b1","start":0,"end":3,"author":"Ann","date":"2024-01-02T03:04:05Z","text":"Nice"}})"},
      {A::ReplyToComment{"k1", "Bob", "2024-01-02", "Thanks"},
       R"({"ReplyToComment":{"comment":"k1","author":"Bob","date":"2024-01-02","text":"Thanks"}})"},
  };
}

TEST(ActionJson, EveryVariantWritesItsFormAndReadsBack) {
  // One flag per variant index, set as the samples go by, so that a variant without a sample fails
  // the loop at the end instead of going untested.
  std::vector<bool> covered(A::kVariantCount, false);
  for (const auto& s : samples()) {
    covered[s.action.index()] = true;
    // Compared as text, not as parsed values, so member order, spacing and number format are all
    // part of what is fixed here.
    EXPECT_EQ(s.action.to_json(), s.json);
    auto back = A::from_json(s.json);
    // ASSERT, not EXPECT: the next line dereferences the result, which holds an action only on
    // success.
    ASSERT_TRUE(back) << s.json << ": " << back.error().message();
    EXPECT_EQ(*back, s.action) << s.json;
  }
  // The name table is read with the same index as the flags, so a failure names the variant that
  // lacks a sample.
  for (size_t i = 0; i < covered.size(); ++i) EXPECT_TRUE(covered[i]) << action_variant_names()[i];
}

// The written object turned into the other forms a reader must take or refuse.
struct Forms {
  std::string prefix;  // {"Variant":{
  std::string rest;    // the fields' text after the prefix
  std::string array;   // {"Variant":[values in declaration order]}
  // Field and value of the first member, the value as JSON text, so that the member can be put in
  // a second time to make a duplicate.
  std::string first_field;
  std::string first_value;
};

// Takes a sample's text apart. For {"AcceptChanges":{"id":null}} the prefix is {"AcceptChanges":{
// and the rest is "id":null}}, the array form is {"AcceptChanges":[null]}, the first field is id
// and its value null.
Forms forms_of(const std::string& json) {
  auto outer = vesk::json::parse(json);
  EXPECT_TRUE(outer);
  // The object's own iterator, kept while its key and value are read.
  auto first = outer->begin();
  // Both references point into the parsed tree, so `outer` has to stay alive until the function is
  // done with them.
  const std::string& name = first.key();
  const vesk::json::Value& inner = first.value();
  Forms f;
  f.prefix = "{\"" + name + "\":{";
  // Cutting by length works only because the writer puts no blanks between tokens; with a space
  // after a colon the cut would fall in the wrong place. The rest keeps the closing braces, so
  // prefix plus rest is the whole text again.
  f.rest = json.substr(f.prefix.size());
  vesk::json::Value arr = vesk::json::Value::array();
  // The array form matches values to fields by position alone, so this walk has to yield the
  // members in the order they were written. Sorted by key, they would land in the wrong fields.
  for (const auto& [k, v] : inner.items()) {
    // An empty name means that no member has been seen yet, so only the first one is recorded.
    if (f.first_field.empty()) {
      f.first_field = k;
      f.first_value = vesk::json::write(v);
    }
    arr.push_back(v);
  }
  // Floats of the samples are whole or short, so the value tree writes them
  // back as readable numbers.
  f.array = "{\"" + name + "\":" + vesk::json::write(arr) + "}";
  return f;
}

// Derives three texts from each sample: values by position, an unknown member put in front, and
// the first member given twice. The first two must read as the same action and the third must be
// refused.
TEST(ActionJson, EveryVariantTakesTheArrayFormSkipsUnknownKeysAndRefusesDuplicates) {
  for (const auto& s : samples()) {
    Forms f = forms_of(s.json);

    auto from_array = A::from_json(f.array);
    ASSERT_TRUE(from_array) << f.array << ": " << from_array.error().message();
    EXPECT_EQ(*from_array, s.action) << f.array;

    // The unknown value nests arrays and objects and also holds a string with a closing brace, so
    // a reader that skipped it by merely counting braces would stop too early.
    std::string with_unknown = f.prefix + R"("Zz":{"deep":[1,{"a":null}],"s":"}"},)" + f.rest;
    auto skipped = A::from_json(with_unknown);
    ASSERT_TRUE(skipped) << with_unknown << ": " << skipped.error().message();
    EXPECT_EQ(*skipped, s.action) << with_unknown;

    // For AcceptChanges this gives {"AcceptChanges":{"id":null,"id":null}}. It is refused even
    // though both values are null, so a reader has to track that a field was seen and not just
    // whether it holds a value.
    std::string twice = f.prefix + "\"" + f.first_field + "\":" + f.first_value + "," + f.rest;
    auto dup = A::from_json(twice);
    ASSERT_FALSE(dup) << twice;
    // rfind with start 0 returns 0 only if the message begins with the text. The column differs
    // from sample to sample, so the comparison ends just before its number.
    EXPECT_EQ(dup.error().message().rfind("duplicate field `" + f.first_field + "` at line 1 column ", 0), 0u)
        << dup.error().message();
  }
}

TEST(ActionJson, ReadingRulesAndErrorTexts) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads, and then equals `want`
    // Stays empty in rows that expect an error.
    std::optional<A> want;
  };
  // The unknown-variant message lists every variant name, in this order, so adding or renaming a
  // variant changes this text too.
  std::string names =
      "one of `SpliceText`, `ReplaceSelection`, `SetMark`, `SetParagraphStyle`, `ApplyNamedStyle`, "
      "`SetBlockAttr`, `SetPageMargins`, `SetStyleProperty`, `DeleteStyle`, `SetImageCrop`, `SetImageSize`, "
      "`SetImagePlacement`, `InsertTable`, `EditTable`, `InsertImage`, `InsertPageBreak`, `SplitBlock`, "
      "`InsertField`, `GenerateToc`, `PasteFragment`, `InsertParagraph`, `RemoveBlocks`, `ReplaceBody`, "
      "`AcceptChanges`, `RejectChanges`, `ResolveComment`, `AddComment`, `ReplyToComment`";
  // Puts the given number of nested arrays under an unknown key; deep(2) holds [[]]. The two
  // objects around them count as well, so 125 arrays make 127 levels and read, while 126 make 128
  // and are refused. The limit therefore also covers values that are only skipped.
  auto deep = [](size_t arrays) {
    return R"({"ReplaceBody":{"markdown":"x","zz":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}}";
  };
  // In the array form a missing element counts as absent only where the field has a default. An
  // empty SetParagraphStyle reports length 1 because region falls back to Body and the next field
  // fails; three elements fail too, although the object form may omit `level`. SetMark reads with
  // four since `also_clear` defaults. Unsigned fields accept 18446744073709551615 but not one
  // more, and refuse 1e2 although it is whole. Float fields accept integers but not null, and
  // 1e400 is out of range.
  const Case cases[] = {
      // defaults and absent values
      {R"({"SpliceText":{"block":"b","at":0,"del":0,"ins":""}})", "missing field `region`", {}},
      {R"({"SetParagraphStyle":{"blocks":["b"],"kind":"heading"}})", "",
       A::SetParagraphStyle{Region::Body, {"b"}, "heading", std::nullopt, std::nullopt}},
      {R"({"InsertPageBreak":{"block":"b","at":1}})", "", A::InsertPageBreak{Region::Body, "b", 1}},
      {R"({"ApplyNamedStyle":{"style":"s","blocks":[]}})", "", A::ApplyNamedStyle{Region::Body, {}, "s", {}, {}, {}}},
      {R"({"SetMark":{"region":"Body","spans":[],"name":"bold","value":null}})", "",
       A::SetMark{Region::Body, {}, "bold", std::nullopt, {}}},
      {R"({"SetMark":{"region":"Body","spans":[],"name":"bold"}})", "",
       A::SetMark{Region::Body, {}, "bold", std::nullopt, {}}},
      {R"({"AcceptChanges":{}})", "", A::AcceptChanges{}},
      {R"({"RejectChanges":{}})", "", A::RejectChanges{}},
      {R"({"ResolveComment":{}})", "missing field `id`", {}},
      {R"({"InsertParagraph":{"after":"b","text":"t","Region":"Header"}})", "", A::InsertParagraph{"b", "t"}},
      {R"({"ResolveComment":{"\u0069d":"k"}})", "", A::ResolveComment{"k"}},
      {R"({"ResolveComment":{"id":"a","id":"b"}})", "duplicate field `id`", {}},
      // A member that names no field may come again, and hold repeats itself.
      {R"({"ResolveComment":{"note":1,"id":"k","note":2}})", "", A::ResolveComment{"k"}},
      {R"({"ResolveComment":{"id":"k","x":{"y":1,"y":[{"z":0,"z":0}]}}})", "", A::ResolveComment{"k"}},
      // the array form
      {R"({"InsertTable":["b7",2,2]})", "", A::InsertTable{"b7", 2, 2}},
      {R"({"InsertTable":["b7",2]})",
       "invalid length 2, expected struct variant WordProcessorAction::InsertTable with 3 elements",
       {}},
      {R"({"InsertTable":["b7",2,2,1]})", "invalid length 4, expected fewer elements in array", {}},
      {R"({"SetParagraphStyle":[]})",
       "invalid length 1, expected struct variant WordProcessorAction::SetParagraphStyle with 5 elements",
       {}},
      {R"({"SetParagraphStyle":["Body",["b"],"heading"]})",
       "invalid length 3, expected struct variant WordProcessorAction::SetParagraphStyle with 5 elements",
       {}},
      {R"({"SetMark":["Body",[],"bold",null]})", "", A::SetMark{Region::Body, {}, "bold", std::nullopt, {}}},
      {R"({"SetMark":["Body",[],"bold"]})",
       "invalid length 3, expected struct variant WordProcessorAction::SetMark with 5 elements",
       {}},
      {R"({"ResolveComment":[]})",
       "invalid length 0, expected struct variant WordProcessorAction::ResolveComment with 1 element",
       {}},
      {R"({"ResolveComment":["k"]})", "", A::ResolveComment{"k"}},
      // the outer object
      {R"("SpliceText")", "invalid type: unit variant, expected struct variant WordProcessorAction::SpliceText", {}},
      {R"("Nope")", "unknown variant `Nope`, expected " + names, {}},
      {R"({"splicetext":{}})", "unknown variant `splicetext`, expected " + names, {}},
      {R"({})", "expected value", {}},
      {R"(5)", "invalid type: integer `5`, expected enum WordProcessorAction", {}},
      {R"({"AcceptChanges":{},"RejectChanges":{}})", "expected `}` after the variant's value", {}},
      {R"({"AcceptChanges":{}} x)", "trailing characters", {}},
      {"  {\"AcceptChanges\":{}} \n\t ", "", A::AcceptChanges{}},
      {R"({"AcceptChanges":{})", "EOF while parsing an object", {}},
      {R"({"AcceptChanges":"x"})",
       "invalid type: string \"x\", expected struct variant WordProcessorAction::AcceptChanges",
       {}},
      {R"({"AcceptChanges":null})",
       "invalid type: null, expected struct variant WordProcessorAction::AcceptChanges",
       {}},
      {deep(125), "", A::ReplaceBody{"x"}},
      {deep(126), "recursion limit exceeded", {}},
      // numbers
      {R"({"InsertTable":{"after":"b","rows":-1,"cols":1}})", "invalid value: integer `-1`, expected u64", {}},
      {R"({"InsertTable":{"after":"b","rows":1.5,"cols":1}})", "invalid type: floating point `1.5`, expected u64", {}},
      {R"({"InsertTable":{"after":"b","rows":1e2,"cols":1}})", "invalid type: floating point `1e2`, expected u64", {}},
      {R"({"InsertTable":{"after":"b","rows":18446744073709551615,"cols":18446744073709551616}})",
       "invalid value: integer `18446744073709551616`, expected u64",
       {}},
      {R"({"SetImageSize":{"block":"i","width":-1,"height":-9223372036854775808}})", "",
       A::SetImageSize{"i", -1, std::numeric_limits<int64_t>::min()}},
      {R"({"SetImageSize":{"block":"i","width":9223372036854775808,"height":1}})",
       "invalid value: integer `9223372036854775808`, expected i64",
       {}},
      {R"({"SetPageMargins":{"top":2,"right":2.5,"bottom":1e1,"left":-0}})", "",
       A::SetPageMargins{2.0, 2.5, 10.0, 0.0}},
      {R"({"SetPageMargins":{"top":null,"right":2,"bottom":2,"left":2}})", "invalid type: null, expected f64", {}},
      {R"({"SetPageMargins":{"top":1e400,"right":2,"bottom":2,"left":2}})", "number out of range", {}},
      {R"({"InsertImage":{"block":"b","at":0,"bytes":[255,256]}})", "invalid value: integer `256`, expected u8", {}},
      {R"({"InsertImage":{"block":"b","at":0,"bytes":[-1]}})", "invalid value: integer `-1`, expected u8", {}},
      {R"({"InsertImage":{"block":"b","at":0,"bytes":[]}})", "", A::InsertImage{"b", 0, {}, {}, {}}},
      {R"({"InsertParagraph":{"after":1,"text":"t"}})", "invalid type: integer `1`, expected a string", {}},
      {R"({"RemoveBlocks":{"blocks":"b1"}})", "invalid type: string \"b1\", expected a sequence", {}},
      {R"({"PasteFragment":{"region":"Body","start_block":"a","start":0,"end_block":"a","end":0,"blocks":[],)"
       R"("adopt_first_style":1}})",
       "invalid type: integer `1`, expected a boolean",
       {}},
  };
  for (const auto& c : cases) {
    auto got = A::from_json(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.text;
      // Messages end with a position that the rows leave out. Including " at line " in the prefix
      // makes the row's text match in full: without it, a longer message that merely starts the
      // same way would pass.
      EXPECT_EQ(got.error().message().rfind(c.error + " at line ", 0), 0u) << c.text << "\n" << got.error().message();
    } else {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      // Catches a row that gives neither an error nor an expected action, before the line below
      // dereferences it.
      ASSERT_TRUE(c.want.has_value());
      EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
}

// Each field type inside an action that holds it.
TEST(ActionJson, FieldTypesReadingRules) {
  struct Case {
    std::string text;
    std::string error;
    std::optional<A> want;
  };
  // This and the helpers below wrap one fragment in an action that is otherwise valid, so an error
  // can come only from the fragment. Each `_is` partner builds the action expected for the same
  // wrapper, and the fixed values of the two have to stay in step.
  auto splice_region = [](std::string region) {
    return R"({"SpliceText":{"region":)" + region + R"(,"block":"b","at":0,"del":0,"ins":""}})";
  };
  auto attr = [](std::string value) {
    return R"({"SetBlockAttr":{"region":"Body","blocks":["b"],"key":"k","value":)" + value + "}}";
  };
  auto attr_is = [](AttrValue v) { return A::SetBlockAttr{Region::Body, {"b"}, "k", std::move(v)}; };
  auto edit = [](std::string e) { return R"({"EditTable":{"table":"t","edit":)" + e + "}}"; };
  auto edit_is = [](TableEdit e) { return A::EditTable{"t", std::move(e)}; };
  // The fragment becomes the only element of `blocks`, so it is read as a ClipBlock inside a list
  // inside an action.
  auto clip = [](std::string c) {
    return R"({"PasteFragment":{"region":"Body","start_block":"a","start":0,"end_block":"a","end":0,"blocks":[)" + c +
           R"(],"adopt_first_style":false}})";
  };
  auto clip_is = [](ClipBlock c) { return A::PasteFragment{Region::Body, "a", 0, "a", 0, {std::move(c)}, false}; };
  auto toc = [](std::string t) { return R"({"GenerateToc":{"entries":[)" + t + "]}}"; };
  // The mark value is fixed to null, so the expected action in the span rows carries std::nullopt
  // for it.
  auto span = [](std::string s) {
    return R"({"SetMark":{"region":"Body","spans":[)" + s + R"(],"name":"bold","value":null}})";
  };
  // A variant without data may be a bare string or an object holding null, so "Delete" and
  // {"Delete":null} read alike; one with data needs the object, so "Str" and "InsertRow" alone
  // fail. Float takes the integer 3 as 3.0, but Int refuses 1.5. A ClipBlock object may omit
  // `level`, `ordered` and `align`, yet its array form needs all six elements, with null for an
  // absent one.
  const Case cases[] = {
      {splice_region(R"("Header")"), "", A::SpliceText{Region::Header, "b", 0, 0, ""}},
      {splice_region(R"({"Header":null})"), "", A::SpliceText{Region::Header, "b", 0, 0, ""}},
      {splice_region(R"("header")"), "unknown variant `header`, expected one of `Body`, `Header`, `Footer`", {}},
      {splice_region(R"({"Header":{}})"), "invalid type: map, expected unit", {}},
      {splice_region(R"({"Header":null,"Body":null})"), "expected `}` after the variant's value", {}},
      {splice_region(R"({})"), "expected value", {}},
      {splice_region("5"), "expected value", {}},
      {attr(R"({"Str":"left"})"), "", attr_is(AttrValue::str("left"))},
      {attr(R"("Str")"), "invalid type: unit variant, expected newtype variant", {}},
      {attr(R"("left")"), "unknown variant `left`, expected one of `Bool`, `Int`, `Float`, `Str`", {}},
      {attr(R"({"Float":3})"), "", attr_is(AttrValue::float64(3.0))},
      {attr(R"({"Int":1.5})"), "invalid type: floating point `1.5`, expected i64", {}},
      {attr(R"({"Bool":true,"Int":1})"), "expected `}` after the variant's value", {}},
      {attr(R"({"Float":null})"), "invalid type: null, expected f64", {}},
      {attr(R"({"Bool":false})"), "", attr_is(AttrValue::boolean(false))},
      {edit(R"("Delete")"), "", edit_is(TableEdit::delete_table())},
      {edit(R"({"Delete":null})"), "", edit_is(TableEdit::delete_table())},
      {edit(R"("InsertRow")"), "invalid type: unit variant, expected struct variant", {}},
      {edit(R"({"InsertRow":{}})"), "missing field `at`", {}},
      {edit(R"({"InsertRow":[]})"),
       "invalid length 0, expected struct variant TableEdit::InsertRow with 1 element",
       {}},
      {edit(R"({"InsertRow":[2]})"), "", edit_is(TableEdit::insert_row(2))},
      {edit(R"({"InsertRow":{"at":2,"x":[1]}})"), "", edit_is(TableEdit::insert_row(2))},
      {edit(R"({"DeleteRow":{"row":-1}})"), "invalid value: integer `-1`, expected u64", {}},
      {edit(R"({"InsertColumn":5})"), "invalid type: integer `5`, expected struct variant TableEdit::InsertColumn", {}},
      {edit(R"({"DeleteColumn":[1,2]})"), "invalid length 2, expected fewer elements in array", {}},
      {edit(R"({"Remove":null})"),
       "unknown variant `Remove`, expected one of `InsertRow`, `InsertColumn`, `DeleteRow`, `DeleteColumn`, "
       "`Delete`",
       {}},
      {clip(R"({"kind":"p","text":"t","marks":[]})"), "", clip_is(ClipBlock{"p", "t", {}, {}, {}, {}})},
      {clip(R"({"kind":"p","text":"t"})"), "missing field `marks`", {}},
      {clip(R"(["p","t",[],1,true])"), "invalid length 5, expected struct ClipBlock with 6 elements", {}},
      {clip(R"(["p","t",[],1,true,null])"), "", clip_is(ClipBlock{"p", "t", {}, 1, true, {}})},
      {clip("5"), "invalid type: integer `5`, expected struct ClipBlock", {}},
      {clip(R"({"kind":"p","text":"t","marks":[{"start":0,"end":1,"name":"b","value":true}]})"), "expected value", {}},
      {clip(R"({"kind":"p","text":"t","marks":[[0,1,"b",{"Bool":true}]]})"), "",
       clip_is(ClipBlock{"p", "t", {MarkSpan{0, 1, "b", MarkValue::boolean(true)}}, {}, {}, {}})},
      {clip(R"({"kind":"p","text":"t","marks":[[0,1,"b"]]})"),
       "invalid length 3, expected struct MarkSpan with 4 elements",
       {}},
      {clip(R"({"kind":"p","text":"t","marks":["m"]})"), "invalid type: string \"m\", expected struct MarkSpan", {}},
      {toc(R"({"heading":"h","level":1,"text":"T"})"), "", A::GenerateToc{{TocTarget{"h", 1, "T", std::nullopt}}}},
      {toc(R"({"heading":"h","level":1,"text":"T","page":null})"), "",
       A::GenerateToc{{TocTarget{"h", 1, "T", std::nullopt}}}},
      {toc(R"(["h",1,"T"])"), "invalid length 3, expected struct TocTarget with 4 elements", {}},
      {toc(R"(true)"), "invalid type: boolean `true`, expected struct TocTarget", {}},
      {span(R"({"block":"b","start":0})"), "missing field `end`", {}},
      {span(R"({"block":"b","start":0,"start":1,"end":2})"), "duplicate field `start`", {}},
      {span(R"(["b",0,2])"), "", A::SetMark{Region::Body, {Span{"b", 0, 2}}, "bold", std::nullopt, {}}},
      {span(R"(["b",0])"), "invalid length 2, expected struct Span with 3 elements", {}},
  };
  for (const auto& c : cases) {
    auto got = A::from_json(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.text;
      // The same prefix test as for the whole actions: the text must be complete up to the
      // position, which the rows do not state.
      EXPECT_EQ(got.error().message().rfind(c.error + " at line ", 0), 0u) << c.text << "\n" << got.error().message();
    } else {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      ASSERT_TRUE(c.want.has_value());
      EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
}

// JSON has no notation for infinity or NaN, so null is written in their place. A float field
// refuses null, so such an action cannot make the round trip, and the failure shows on reading
// instead of turning into some other number.
TEST(ActionJson, FloatsThatAreNotFiniteAreWrittenAsNullAndNotReadBack) {
  const A actions[] = {
      A::SetPageMargins{std::numeric_limits<double>::infinity(), 10, 10, 10},
      A::SetPageMargins{10, std::nan(""), 10, 10},
      A::SetBlockAttr{Region::Body, {"b"}, "indent", AttrValue::float64(-std::numeric_limits<double>::infinity())},
  };
  // Runs parallel to `actions`: entry i is the text of action i, so both arrays have to keep the
  // same length and order.
  const char* written[] = {
      R"({"SetPageMargins":{"top":null,"right":10.0,"bottom":10.0,"left":10.0}})",
      R"({"SetPageMargins":{"top":10.0,"right":null,"bottom":10.0,"left":10.0}})",
      R"({"SetBlockAttr":{"region":"Body","blocks":["b"],"key":"indent","value":{"Float":null}}})",
  };
  for (size_t i = 0; i < std::size(actions); ++i) {
    EXPECT_EQ(actions[i].to_json(), written[i]);
    EXPECT_FALSE(A::from_json(actions[i].to_json()));
  }
}

TEST(ActionJson, FloatsReadBackExactly) {
  // The values sit at the edges of double: 5e-324 is the smallest positive one and
  // 1.7976931348623157e308 the largest finite one. 0.1 and 1.0 / 3.0 have no exact binary form, so
  // writing too few digits would read back as a neighbouring value.
  for (double d : {0.1, 1.0 / 3.0, 25.4, 5e-324, 1.7976931348623157e308, -0.0, 123456789012345680.0}) {
    A a = A::SetPageMargins{d, d, d, d};
    auto back = A::from_json(a.to_json());
    ASSERT_TRUE(back) << a.to_json();
    const auto* m = back->get<A::SetPageMargins>();
    // -0.0 == 0.0 holds, so the equality check below would not notice a lost sign.
    EXPECT_EQ(std::signbit(m->top), std::signbit(d));
    EXPECT_EQ(m->top, d) << a.to_json();
  }
}

TEST(ActionJson, LargeImageBytesStreamThrough) {
  // 3 << 20 is 3,145,728 bytes, each written as a decimal number of its own, so the JSON text is
  // several times larger than the image.
  std::vector<uint8_t> bytes(3 << 20);
  // The cast keeps the product modulo 256: i = 37 gives 259 and is stored as 3. Since 7 is odd,
  // every run of 256 bytes holds all 256 values, and with them numbers of one, two and three
  // digits.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  A a = A::insert_image("b", 0, bytes, 10, 20);
  std::string json = a.to_json();
  auto back = A::from_json(json);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->get<A::InsertImage>()->bytes, bytes);
  // Bytes as bytes: the payload span reader takes the same text.
  auto from_bytes = A::from_json(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
  // Reading from a byte span has to give the same action as reading from a string; comparing whole
  // actions also covers the width, the height and the block.
  ASSERT_TRUE(from_bytes);
  EXPECT_EQ(*from_bytes, a);
}

TEST(ActionJson, InvalidUtf8InAnActionTextIsWrittenAsReplacementCharacter) {
  // The literal is split because \x takes as many hex digits as follow, and `b` is one: unsplit,
  // it would be read as part of the escape.
  A a = A::InsertParagraph{"b", "a\xFF"
                                "b"};
  // The single byte 0xFF becomes the three bytes EF BF BD, which are U+FFFD in UTF-8, and the
  // letters around it stay. The split before `b` is needed here for the same reason.
  EXPECT_EQ(a.to_json(), "{\"InsertParagraph\":{\"after\":\"b\",\"text\":\"a\xEF\xBF\xBD"
                         "b\"}}");
  // Only that it reads is checked. The action read back holds the replacement character, so it
  // does not equal `a`.
  EXPECT_TRUE(A::from_json(a.to_json()));
}

TEST(ActionJson, FamiliesFollowTheVariant) {
  // Looked up by variant index, so the 28 entries have to follow the order of the variants. A
  // variant inserted in the middle shifts all entries after it.
  const Family want[] = {
      Family::Text,       Family::Text,       Family::Text,       Family::Formatting, Family::Formatting,
      Family::Formatting, Family::Formatting, Family::Formatting, Family::Formatting, Family::Image,
      Family::Image,      Family::Image,      Family::Table,      Family::Table,      Family::Image,
      Family::Insertion,  Family::Insertion,  Family::Insertion,  Family::Insertion,  Family::Text,
      Family::Text,       Family::Text,       Family::Text,       Family::Review,     Family::Review,
      Family::Review,     Family::Review,     Family::Review,
  };
  for (const auto& s : samples()) EXPECT_EQ(s.action.family(), want[s.action.index()]) << s.action.name();
  // Default-constructed actions show that the family depends on the variant and not on its fields.
  // Both cases are ones the name could mislead on: inserting an image belongs to Image, and
  // pasting belongs to Text, not Insertion.
  EXPECT_EQ(A(A::InsertImage{}).family(), Family::Image);
  EXPECT_EQ(A(A::PasteFragment{}).family(), Family::Text);
}

// The debug text keeps what JSON loses: NaN and inf appear as such, and optionals show as None or
// Some(...). Quotes, tabs and line feeds inside strings are escaped, which is what keeps the
// rendering on one line.
TEST(ActionDebug, OneLineRenderings) {
  struct Case {
    A action;
    const char* text;
  };
  const Case cases[] = {
      {A::InsertTable{"b7", 2, 2}, R"(InsertTable { after: "b7", rows: 2, cols: 2 })"},
      {A::SetMark{Region::Footer, {Span{"b\"1", 0, 3}}, "link", MarkValue::str("x\ny"), {}},
       R"(SetMark { region: Footer, spans: [Span { block: "b\"1", start: 0, end: 3 }], name: "link", )"
       R"(value: Some(Str("x\ny")), also_clear: [] })"},
      {A::SetMark{Region::Body, {}, "b", MarkValue::integer(-2), {"i", "u"}},
       R"(SetMark { region: Body, spans: [], name: "b", value: Some(Int(-2)), also_clear: ["i", "u"] })"},
      {A::SetPageMargins{72, 25.4, std::nan(""), std::numeric_limits<double>::infinity()},
       "SetPageMargins { top: 72.0, right: 25.4, bottom: NaN, left: inf }"},
      {A::InsertImage{"i", 0, {1, 255}, std::nullopt, -3},
       R"(InsertImage { block: "i", at: 0, bytes: [1, 255], width: None, height: Some(-3) })"},
      {A::EditTable{"t", TableEdit::delete_table()}, R"(EditTable { table: "t", edit: Delete })"},
      {A::EditTable{"t", TableEdit::insert_row(1)}, R"(EditTable { table: "t", edit: InsertRow { at: 1 } })"},
      {A::EditTable{"t", TableEdit::delete_column(4)}, R"(EditTable { table: "t", edit: DeleteColumn { column: 4 } })"},
      {A::SetBlockAttr{Region::Header, {"a"}, "indent", AttrValue::float64(1.5)},
       R"(SetBlockAttr { region: Header, blocks: ["a"], key: "indent", value: Float(1.5) })"},
      {A::SetStyleProperty{"s", "bold", AttrValue::boolean(true)},
       R"(SetStyleProperty { style: "s", key: "bold", value: Bool(true) })"},
      {A::GenerateToc{{TocTarget{"h", 1, "T", 3}}},
       R"(GenerateToc { entries: [TocTarget { heading: "h", level: 1, text: "T", page: Some(3) }] })"},
      {A::PasteFragment{
           Region::Body,
           "a",
           0,
           "b",
           1,
           {ClipBlock{"p", "t", {MarkSpan{0, 1, "bold", MarkValue::boolean(true)}}, std::nullopt, false, "left"}},
           false},
       R"(PasteFragment { region: Body, start_block: "a", start: 0, end_block: "b", end: 1, blocks: [ClipBlock { )"
       R"(kind: "p", text: "t", marks: [MarkSpan { start: 0, end: 1, name: "bold", value: Bool(true) }], level: None, )"
       R"(ordered: Some(false), align: Some("left") }], adopt_first_style: false })"},
      {A::AcceptChanges{}, "AcceptChanges { id: None }"},
      {A::RejectChanges{"c\t1"}, R"(RejectChanges { id: Some("c\t1") })"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.action.debug_text(), c.text);
}

TEST(ActionDescribe, ShortDescriptionsOfSteps) {
  struct Case {
    A action;
    std::string text;
  };
  // The inserted count is in characters, not bytes: "héllo" takes six bytes but gives +5, while -3
  // is the `del` field as it stands. Tables read rows by columns. ResolveComment has no phrase of
  // its own here and comes out as its debug text.
  const Case cases[] = {
      {A::SpliceText{Region::Body, "b", 0, 3, "h\xC3\xA9llo"}, "splice text (+5 -3)"},
      {A::RemoveBlocks{{"a", "b"}}, "remove 2 block(s)"},
      {A::InsertTable{"b", 3, 2}, "insert table 3x2"},
      {A::InsertParagraph{"b", "x"}, "insert paragraph"},
      {A::SetParagraphStyle{Region::Body, {"b"}, "heading", 1, {}}, "set style heading"},
      {A::ResolveComment{"k"}, R"(ResolveComment { id: "k" })"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_step(c.action), c.text);
}

TEST(ActionConstructors, DerivedFields) {
  // The constructor takes a start and an end and stores a length: 2 to 5 becomes at 2, del 3.
  EXPECT_EQ(A::splice_text(Region::Body, "b", 2, 5, "x"), A(A::SpliceText{Region::Body, "b", 2, 3, "x"}));
  // With the end before the start the length becomes 0, not a negative or wrapped count, and `at`
  // keeps the start, so the action only inserts.
  EXPECT_EQ(A::splice_text(Region::Header, "b", 5, 2, "x"), A(A::SpliceText{Region::Header, "b", 5, 0, "x"}));
  // The address is trimmed at both ends before it is stored, and the no-break space U+00A0 goes
  // too, so trimming only ASCII blanks would not be enough.
  EXPECT_EQ(set_hyperlink_action(Region::Body, {Span{"b", 0, 1}}, " \u00A0https://x.org\n"),
            A(A::SetMark{Region::Body, {Span{"b", 0, 1}}, "link", MarkValue::str("https://x.org"), {}}));
  // No region is passed here or to insert_page_break below; both produce actions on the body.
  EXPECT_EQ(align_blocks_action({"a", "b"}, "center"),
            A(A::SetBlockAttr{Region::Body, {"a", "b"}, "align", AttrValue::str("center")}));
  EXPECT_EQ(A::insert_page_break("b", 3), A(A::InsertPageBreak{Region::Body, "b", 3}));
  EXPECT_EQ(A::edit_table("t", TableEdit::delete_row(1)), A(A::EditTable{"t", TableEdit::delete_row(1)}));
  EXPECT_EQ(A::add_comment("b", 1, 2, "Ann", "d", "t"), A(A::AddComment{"b", 1, 2, "Ann", "d", "t"}));
  EXPECT_EQ(A::reply_to_comment("k", "Ann", "d", "t"), A(A::ReplyToComment{"k", "Ann", "d", "t"}));
}

// Operations without fields are written as a bare string and those with fields as an object. An
// absent path is still written, as null. Only the writing side is tested here.
TEST(OperationJson, EveryVariantWritesItsForm) {
  using O = WordProcessorOperation;
  struct Case {
    O op;
    const char* json;
  };
  // NavigateTo has its end before its start, 4 and 2, and is written that way: the writer does not
  // put the two in order.
  const Case cases[] = {
      {O::Open{}, R"({"Open":{"path":null}})"},
      {O::Open{"/tmp/a \"b\".md"}, R"({"Open":{"path":"/tmp/a \"b\".md"}})"},
      {O::Save{}, R"({"Save":{"path":null}})"},
      {O::SaveAs{"x.md"}, R"({"SaveAs":{"path":"x.md"}})"},
      {O::Find{}, R"("Find")"},
      {O::ZoomIn{}, R"("ZoomIn")"},
      {O::ZoomOut{}, R"("ZoomOut")"},
      {O::ZoomReset{}, R"("ZoomReset")"},
      {O::ToggleSpellcheck{}, R"("ToggleSpellcheck")"},
      {O::ToggleMarkup{}, R"("ToggleMarkup")"},
      {O::ToggleStyles{}, R"("ToggleStyles")"},
      {O::ToggleRuler{}, R"("ToggleRuler")"},
      {O::ToggleOutline{}, R"("ToggleOutline")"},
      {O::ToggleHistory{}, R"("ToggleHistory")"},
      {O::NavigateTo{"b1", 4, 2}, R"({"NavigateTo":{"block":"b1","start":4,"end":2}})"},
      {O::ShowRevision{7}, R"({"ShowRevision":{"index":7}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.op.to_json(), c.json);
    // A copy has to write the same text as the operation it was made from.
    EXPECT_EQ(c.op.to_json(), O(c.op).to_json());
  }
}

}  // namespace
}  // namespace word_processor
