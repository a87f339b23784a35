// Applying the image-analysis actions: the merge of one analyzer's result
// into a stored analysis as a table, the two rules with their refusals, and an
// analysis written, reloaded and merged again.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/photos/apply.hpp"
#include "tests/photos/apply_fixtures.hpp"

namespace photos {
namespace {

using namespace photos::apply_testing;
using Doc = const crdt::Document&;
using Labels = std::vector<std::string>;

// The default content in prov(), and the content the merge table treats as current. kOther belongs
// to no photograph of the base library, so a provenance naming it is stale or foreign for A.
const std::string kContent = content_id('a');  // A's content
const std::string kOther = content_id('9');

// Builds a provenance in the shape its source calls for: local-vision gets a model revision of 40
// characters and no language, other analyzers get a language and no revision, and "user" gets no
// engine or model at all. Passing "" as content makes one that names no image.
AnalysisProvenance prov(std::string source, std::string content = kContent) {
  AnalysisProvenance p;
  p.source = source;
  p.content = std::move(content);
  if (p.source == "local-vision") {
    p.engine = "vesk-vision";
    p.model_id = "vision-small";
    p.model_revision = std::string(40, 'c');
  } else if (p.source != "user") {
    p.engine = p.source == "local-ocr" ? "ocr" : "describer";
    p.model_id = "m1";
    p.language = "eng";
  }
  return p;
}

// With own_provenance false the text has only the provenance of the whole analysis to say where it
// came from, which is how the rows reach the fallback for such a part. The copy into
// ocr_provenance has to come before p is moved from.
ImageAnalysis ocr(std::string text, AnalysisProvenance p, bool own_provenance = true) {
  ImageAnalysis a;
  a.ocr_text = std::move(text);
  if (own_provenance) a.ocr_provenance = p;
  a.provenance = std::move(p);
  return a;
}

// The object is "boat" whatever the description says, so an analysis of "a cat" lists a boat too.
// Expected values built with this helper therefore also check that the objects travel with the
// description.
ImageAnalysis vision(std::string description, AnalysisProvenance p, bool own_provenance = true) {
  ImageAnalysis a;
  a.description = std::move(description);
  a.objects = {"boat"};
  if (own_provenance) a.vision_provenance = p;
  a.provenance = std::move(p);
  return a;
}

// Works on its own copy and returns it, so a table row can state a variation as one expression and
// leave the value it started from unchanged.
ImageAnalysis with(ImageAnalysis a, std::function<void(ImageAnalysis&)> change) {
  change(a);
  return a;
}

// Each row merges one incoming result into a stored analysis of a photograph whose content is
// kContent. Text and description are judged separately: a part that names other content is
// dropped, and one that stays keeps its own provenance. The provenance of the whole follows the
// description where a vision part with provenance remains, and the text otherwise.
TEST(MergeImageAnalysis, TheMergeTable) {
  struct Case {
    const char* name;
    std::optional<ImageAnalysis> stored;
    ImageAnalysis incoming;
    ImageAnalysis expected;
  };
  const Case cases[] = {
      {"recognised text into nothing", std::nullopt, ocr("hi", prov("local-ocr"), false), ocr("hi", prov("local-ocr"))},
      {"text beside a description keeps the description and its provenance",
       vision("a boat", prov("local-description")), ocr("hi", prov("local-ocr")),
       with(vision("a boat", prov("local-description")),
            [](ImageAnalysis& a) {
              // The expected value starts from the stored description, so the provenance of the
              // whole stays local-description although the OCR result is the newer one.
              a.ocr_text = "hi";
              a.ocr_provenance = prov("local-ocr");
            })},
      {"a vision result keeps text from the OCR engine", ocr("sign", prov("local-ocr")),
       with(vision("a cat", prov("local-vision")), [](ImageAnalysis& a) { a.ocr_text = "s1gn"; }),
       with(vision("a cat", prov("local-vision")),
            [](ImageAnalysis& a) {
              // The incoming text is misspelt as "s1gn", so the result shows which of the two
              // readings won.
              a.ocr_text = "sign";
              a.ocr_provenance = prov("local-ocr");
            })},
      {"a vision result keeps text a person wrote", ocr("note", prov("user", "")),
       with(vision("a cat", prov("local-vision")), [](ImageAnalysis& a) { a.ocr_text = "n0te"; }),
       with(vision("a cat", prov("local-vision")),
            [](ImageAnalysis& a) {
              // The person's provenance names no content, and the text still counts as current. An
              // analyzer's text without content would not pass the same check.
              a.ocr_text = "note";
              a.ocr_provenance = prov("user", "");
            })},
      {"a vision result replaces text that came from vision", ocr("old", prov("local-vision"), false),
       with(vision("a cat", prov("local-vision")), [](ImageAnalysis& a) { a.ocr_text = "new"; }),
       with(vision("a cat", prov("local-vision")),
            [](ImageAnalysis& a) {
              // Neither side gave the text a provenance of its own. The merge takes the incoming
              // text and writes down the source of the whole as the source of the text.
              a.ocr_text = "new";
              a.ocr_provenance = prov("local-vision");
            })},
      {"a vision result without text clears text that came from vision", ocr("old", prov("local-vision")),
       vision("a cat", prov("local-vision"), false), vision("a cat", prov("local-vision"))},
      {"a description never takes the text", ocr("old", prov("local-vision")),
       with(vision("a cat", prov("local-description")), [](ImageAnalysis& a) { a.ocr_text = "new"; }),
       with(vision("a cat", prov("local-description")),
            [](ImageAnalysis& a) {
              // A local-description result has no say over text, not even over text that came from
              // vision, so "new" is discarded. Its description is still taken.
              a.ocr_text = "old";
              a.ocr_provenance = prov("local-vision");
            })},
      {"stale text of other content is dropped", ocr("old", prov("local-ocr", kOther)),
       vision("a cat", prov("local-description")), vision("a cat", prov("local-description"))},
      {"a stale description is dropped", vision("a boat", prov("local-vision", kOther)), ocr("hi", prov("local-ocr")),
       ocr("hi", prov("local-ocr"))},
      {"a part without its own provenance judged by the whole's",
       with(vision("a boat", prov("local-description", kOther), false), [](ImageAnalysis& a) { a.ocr_text = "t"; }),
       ocr("hi", prov("local-ocr")), ocr("hi", prov("local-ocr"))},
      {"a description a person wrote gets its provenance", vision("my boat", prov("user", ""), false),
       ocr("hi", prov("local-ocr")),
       with(vision("my boat", prov("user", "")),
            [](ImageAnalysis& a) {
              // The stored description had only the provenance of the whole. The merge copies that
              // into vision_provenance, so the source stays attached to the description once text
              // from another source sits beside it.
              a.ocr_text = "hi";
              a.ocr_provenance = prov("local-ocr");
            })},
      {"a description under OCR provenance gets none of its own",
       with(ocr("t", prov("local-ocr"), false), [](ImageAnalysis& a) { a.description = "odd"; }),
       ocr("hi", prov("local-ocr")),
       with(ocr("hi", prov("local-ocr")), [](ImageAnalysis& a) { a.description = "odd"; })},
      {"the people stay and are never taken in",
       with(ocr("t", prov("local-ocr")), [](ImageAnalysis& a) { a.people = {"Ann"}; }),
       with(vision("a cat", prov("local-vision")), [](ImageAnalysis& a) { a.people = {"Bo"}; }),
       with(vision("a cat", prov("local-vision")),
            [](ImageAnalysis& a) {
              // People come from the stored analysis alone: Ann stays and the incoming Bo is
              // discarded, even though this result replaces the provenance of the whole.
              a.people = {"Ann"};
              a.ocr_text = "t";
              a.ocr_provenance = prov("local-ocr");
            })},
      {"an OCR result without text still carries its provenance", std::nullopt, ocr("", prov("local-ocr")),
       ocr("", prov("local-ocr"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageAnalysis merged = merged_image_analysis(c.stored, kContent, c.incoming);
    // Comparing the JSON forms makes a failing row print both analyses as readable text.
    EXPECT_EQ(to_json(merged), to_json(c.expected));
  }
}

// Two checks of different strictness. analysis_names_photo_content looks at a whole analysis
// against a photograph, while component_matches_content judges one provenance and lets a person
// leave the content out.
TEST(MergeImageAnalysis, ContentChecks) {
  LibraryPhoto a = base_library().photos[0];
  LibraryPhoto c = base_library().photos[2];
  EXPECT_TRUE(analysis_names_photo_content(a, ocr("t", prov("local-ocr"))));
  EXPECT_FALSE(analysis_names_photo_content(a, ocr("t", prov("local-ocr", ""))));
  // The whole and the text both name A's content, so only the vision part can cause the refusal:
  // one foreign part is enough.
  EXPECT_FALSE(analysis_names_photo_content(a, with(ocr("t", prov("local-ocr")), [](ImageAnalysis& x) {
                                              x.vision_provenance = prov("local-vision", kOther);
                                            })));
  // C has no content id, so nothing can name its content, and even a person's analysis fails this
  // check. SetImageAnalysis still accepts such an analysis for C, as its table shows.
  EXPECT_FALSE(analysis_names_photo_content(c, ocr("t", prov("user", ""))));
  EXPECT_TRUE(component_matches_content(kContent, prov("user", "")));
  EXPECT_TRUE(component_matches_content(kContent, prov("user")));
  // A person may omit the content, but content that is given has to match.
  EXPECT_FALSE(component_matches_content(kContent, prov("user", kOther)));
}

// Returns a maker for Row::doc that puts the analysis on A, the first photograph. The analysis is
// captured by value because run_rows calls the maker later, when the argument may be gone. The
// library is saved directly and not through an action, so the analysis may be one that the rules
// would refuse.
std::function<crdt::Document()> a_analysed(ImageAnalysis analysis) {
  return [analysis] {
    PhotoLibrary library = base_library();
    library.photos[0].analysis = analysis;
    return library_doc(library);
  };
}

TEST(ApplyAnalysis, SetImageAnalysis) {
  const std::string bad = "image analysis must be compact, explicitly shared, and carry safe provenance";
  const std::string foreign = "analysis provenance does not name this photograph's content";
  const std::string gone = "that photograph is no longer in the library";
  // Combines parts from two analyzers, each with its own provenance and all naming A's content,
  // and adds a person. The row that stores it expects every field back unchanged, since setting
  // replaces where merging would combine.
  const ImageAnalysis local = with(vision("a boat", prov("local-vision")), [](ImageAnalysis& a) {
    a.ocr_text = "sign";
    a.ocr_provenance = prov("local-ocr");
    a.people = {"Ann"};
  });
  // Names no content at all, which only a person's analysis may do. This lets it be stored even on
  // C.
  const ImageAnalysis by_hand = vision("my boat", prov("user", ""));
  run_rows({
      {"an analysis naming the photograph's content", A::SetImageAnalysis{kA, local}, "",
       [&](Doc d) { EXPECT_EQ(photo_in(d, kA)->analysis, local); }},
      {"none removes the analysis", A::SetImageAnalysis{kA, std::nullopt}, "",
       [](Doc d) { EXPECT_FALSE(photo_in(d, kA)->analysis); }, a_analysed(local)},
      {"a person's analysis without content on a photograph without content", A::SetImageAnalysis{kC, by_hand}, "",
       [&](Doc d) { EXPECT_EQ(photo_in(d, kC)->analysis, by_hand); }},
      {"a local analyzer's without content there", A::SetImageAnalysis{kC, vision("a boat", prov("local-ocr", ""))},
       foreign},
      {"a local analyzer's must name the content", A::SetImageAnalysis{kA, ocr("t", prov("local-ocr", ""))}, foreign},
      {"a part naming other content",
       A::SetImageAnalysis{kA, with(by_hand,
                                    [](ImageAnalysis& a) {
                                      // by_hand alone would be accepted. Only the added text names
                                      // other content, which shows that a person's parts are
                                      // checked one by one as well.
                                      a.ocr_text = "t";
                                      a.ocr_provenance = prov("user", kOther);
                                    })},
       foreign},
      {"naming content the photograph does not have", A::SetImageAnalysis{kC, vision("a", prov("user"))}, foreign},
      {"a description of 1025 characters", A::SetImageAnalysis{kA, vision(std::string(1025, 'd'), prov("user"))}, bad},
      {"an analysis with nothing in it", A::SetImageAnalysis{kA, ImageAnalysis{}}, bad},
      {"a private scope",
       A::SetImageAnalysis{kA, with(by_hand, [](ImageAnalysis& a) { a.vision_provenance->scope = "private"; })}, bad},
      {"an invalid id gets the rule's own sentence", A::SetImageAnalysis{"", by_hand}, bad},
      {"a photograph that is gone", A::SetImageAnalysis{kGone, by_hand}, gone},
  });
}

// The incoming analysis is validated first, then the photograph is looked up, then the content is
// compared, and the merged result is validated last. Unlike setting, merging refuses a "user"
// source, because only analyzers' results are merged.
TEST(ApplyAnalysis, MergeImageAnalysisRule) {
  const std::string bad = "image analysis must be compact, explicitly shared, and carry analyzer provenance";
  const std::string foreign = "analysis components do not name this photograph's content";
  const std::string bad_merged = "merged image analysis is invalid or exceeds a shared-data bound";
  const std::string gone = "that photograph is no longer in the library";
  // These 65 names are stored on A by the fixture. A merge keeps the stored people, so a small and
  // valid OCR result still gives an analysis over the bound. This is how a row reaches the refusal
  // of the merged result and not that of the incoming one.
  Labels crowd;
  for (int i = 0; i < 65; ++i) crowd.push_back("p" + std::to_string(i));
  run_rows({
      {"text beside the stored description", A::MergeImageAnalysis{kA, ocr("hi", prov("local-ocr"))}, "",
       [](Doc d) {
         // photo_in returns a temporary, so the analysis is copied out within the same expression;
         // a reference to it would dangle on the next line.
         ImageAnalysis a = *photo_in(d, kA)->analysis;
         EXPECT_EQ(a.ocr_text, "hi");
         EXPECT_EQ(a.description, "a boat");
         EXPECT_EQ(a.provenance, prov("local-description"));
         EXPECT_EQ(a.vision_provenance, prov("local-description"));
         EXPECT_EQ(a.ocr_provenance, prov("local-ocr"));
       },
       a_analysed(vision("a boat", prov("local-description")))},
      {"a person's analysis is no analyzer's", A::MergeImageAnalysis{kA, vision("a", prov("user"))}, bad},
      {"an invalid analysis", A::MergeImageAnalysis{kA, ocr(std::string(32769, 'x'), prov("local-ocr"))}, bad},
      {"an invalid id gets the rule's own sentence", A::MergeImageAnalysis{"", ocr("t", prov("local-ocr"))}, bad},
      {"a photograph that is gone", A::MergeImageAnalysis{kGone, ocr("t", prov("local-ocr"))}, gone},
      {"other content", A::MergeImageAnalysis{kA, ocr("t", prov("local-ocr", kOther))}, foreign},
      {"no content named", A::MergeImageAnalysis{kA, ocr("t", prov("local-ocr", ""))}, foreign},
      {"a photograph without content", A::MergeImageAnalysis{kC, ocr("t", prov("local-ocr", ""))}, foreign},
      {"stored people past the bound make the merge invalid",
       A::MergeImageAnalysis{kA, ocr("t", prov("local-ocr"))},
       bad_merged,
       {},
       a_analysed(with(vision("a boat", prov("local-description")), [&](ImageAnalysis& a) { a.people = crowd; }))},
  });
}

// Every applied() call saves the document and loads it again, so each merge starts from what was
// read back. Provenance lost in storage would show up as a wrong choice in a later step.
TEST(ApplyAnalysis, AnAnalysisWrittenReloadedAndMergedAgain) {
  crdt::Document doc = base_doc();
  doc = applied(std::move(doc), A::MergeImageAnalysis{kA, ocr("EXIT", prov("local-ocr"))});
  ImageAnalysis first = *photo_in(doc, kA)->analysis;
  // A has no analysis in the base library, so the first merge stores the incoming one as it is.
  EXPECT_EQ(first, ocr("EXIT", prov("local-ocr")));

  // A vision model that also reads text: its text does not replace the OCR
  // engine's, its description comes in with its own provenance.
  doc = applied(std::move(doc), A::MergeImageAnalysis{kA, with(vision("a door", prov("local-vision")),
                                                               [](ImageAnalysis& a) { a.ocr_text = "EX1T"; })});
  ImageAnalysis second = *photo_in(doc, kA)->analysis;
  EXPECT_EQ(second.ocr_text, "EXIT");
  EXPECT_EQ(second.ocr_provenance, prov("local-ocr"));
  EXPECT_EQ(second.description, "a door");
  // The object comes from the vision() helper, whatever the description says.
  EXPECT_EQ(second.objects, Labels{"boat"});
  EXPECT_EQ(second.vision_provenance, prov("local-vision"));
  // The provenance of the whole was local-ocr after the first step and moves to local-vision now
  // that a description is present. The text keeps its source only through ocr_provenance.
  EXPECT_EQ(second.provenance, prov("local-vision"));

  // Reading the stored parts back gives what the merge made.
  EXPECT_EQ(second.ocr_component(), (OcrAnalysisComponent{"EXIT", prov("local-ocr")}));
  EXPECT_EQ(second.vision_component(), (VisionAnalysisComponent{"a door", {"boat"}, {}, prov("local-vision")}));

  // The image changes: a re-analysis of the new content drops both stale parts.
  LibraryPhoto a = *photo_in(doc, kA);
  // Calls the merge directly with kOther as the current content, so the document does not change
  // and the next step still continues from the second analysis. Both stored parts name kContent,
  // so neither survives.
  EXPECT_TRUE(merged_image_analysis(a.analysis, kOther, ocr("new", prov("local-ocr", kOther))) ==
              ocr("new", prov("local-ocr", kOther)));

  // A new text reading replaces the text and keeps the description.
  doc = applied(std::move(doc), A::MergeImageAnalysis{kA, ocr("ENTRANCE", prov("local-ocr"))});
  // The text comes from the OCR engine again, so it may replace "EXIT". The description and the
  // provenance of the whole stay with the vision model.
  ImageAnalysis third = *photo_in(doc, kA)->analysis;
  EXPECT_EQ(third.ocr_text, "ENTRANCE");
  EXPECT_EQ(third.description, "a door");
  EXPECT_EQ(third.provenance, prov("local-vision"));
}

}  // namespace
}  // namespace photos
