#pragma once
// Shared by the catalogue tests: a deterministic rich-text document builder
// (fixed actor, fixed id prefix, virtual wall clock, a private blob folder),
// a stable text rendering of a resource tree, and a walk over its actions.

#include <gtest/gtest.h>
#include <cstdio>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/word-processor/catalogue.hpp"
#include "runtime/actions/resource.hpp"
#include "runtime/base/clock.hpp"
#include "runtime/base/text.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/blobstore.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/mut.hpp"
#include "tests/support/qdoc_builder.hpp"

namespace wp_catalogue_test {

namespace va = vesk_actions;

// One test's surroundings: a virtual clock (stamped commits get known
// times), id prefixes drawn from a counter instead of at random (ids and so
// change hashes are the same on every run) and a private blob folder.
class Environment {
 public:
  Environment() {
    vesk::set_clock(&clock_);
    qdoc::IdGen::set_prefix_source_for_testing([n = uint64_t{0xc0}](std::string_view) mutable {
      char buf[17];
      std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(++n));
      return std::string(buf);
    });
  }
  ~Environment() {
    qdoc::IdGen::set_prefix_source_for_testing(nullptr);
    vesk::set_clock(nullptr);
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  vesk::ManualClock& clock() { return clock_; }

 private:
  vesk::ManualClock clock_;
  qdoc::testing::ScopedBlobRoot blobs_;
};

using qdoc::testing::DocBuilder;
using qdoc::testing::png_bytes;
using qdoc::testing::TestDoc;

// Commits what the builder has written so far as its own change.
inline void commit_now(DocBuilder& b, std::optional<std::string> message = std::nullopt) {
  qdoc::history::commit_stamped_with_message(b.mut().doc(), std::move(message));
}

// ---- rendering ----

inline std::string q(std::string_view s) { return vesk::text::debug_quote(s); }

inline std::string render_contract(const va::ActionContract& c) {
  std::string out = "permission=" + va::debug(c.permission) + " risk=" + va::debug(c.risk) +
                    " confirmation=" + va::debug(c.confirmation) + " retry=" + va::debug(c.retry) +
                    " reversible=" + (c.reversible ? "true" : "false") + " execution=" + va::debug(c.execution) +
                    " result=" + va::debug(c.result);
  if (!c.tags.empty()) {
    out += " tags=";
    for (size_t i = 0; i < c.tags.size(); ++i) out += (i ? "," : "") + c.tags[i];
  }
  if (!c.availability.available) out += " availability=" + va::debug(c.availability);
  return out;
}

inline void render_action(std::string& out, const std::string& pad, const va::ActionSpec& a) {
  out += pad + "action " + a.id + " " + q(a.label) + "\n";
  std::string p = pad + "  ";
  out += p + "contract: " + render_contract(a.contract) + "\n";
  out += p + "class: " + std::to_string(static_cast<int>(a.effect)) + (a.is_destructive ? ", destructive" : "") + "\n";
  if (a.description) out += p + "description: " + q(*a.description) + "\n";
  if (a.explanation) out += p + "explanation: " + q(*a.explanation) + "\n";
  if (a.operation_type) out += p + "declared type: " + *a.operation_type + "\n";
  for (const va::ActionParam& param : a.params) {
    out += p + "param " + param.name + ": " + std::string(va::param_type_name(param.type)) +
           (param.required ? ", required" : ", optional") + ", " + q(param.description) + "\n";
  }
  if (a.content_input) {
    const auto& ci = *a.content_input;
    out += p + "content input: " + q(ci.name) + " of " + ci.kind + (ci.consumes ? ", consumes" : "") + ", " +
           q(ci.description) + "\n";
  }
  if (a.params.empty() && !a.content_input) {
    auto payload = a.encode(va::ActionArgs());
    if (payload) {
      out += p + "payload: " + payload->kind + " " + payload->payload_text() + "\n";
    } else {
      out += p + "payload: error " + payload.error().debug() + "\n";
    }
  }
}

inline void render_resource(std::string& out, const va::Resource& r, size_t depth) {
  std::string pad(depth * 2, ' ');
  out += pad + "resource " + r.id + " [" + r.kind + "] " + q(r.label) + "\n";
  if (r.content_reference) out += pad + "  content: " + *r.content_reference + "\n";
  for (const va::ActionSpec& a : r.actions) render_action(out, pad + "  ", a);
  for (const va::Resource& c : r.children) render_resource(out, c, depth + 1);
}

inline std::string render(const std::vector<va::Resource>& resources) {
  std::string out;
  for (const va::Resource& r : resources) render_resource(out, r, 0);
  return out;
}

// ---- walking ----

struct ActionRef {
  const va::Resource* resource;
  const va::ActionSpec* spec;
};

inline void collect(const va::Resource& r, std::vector<ActionRef>& out) {
  for (const va::ActionSpec& a : r.actions) out.push_back({&r, &a});
  for (const va::Resource& c : r.children) collect(c, out);
}

inline std::vector<ActionRef> all_actions(const std::vector<va::Resource>& resources) {
  std::vector<ActionRef> out;
  for (const va::Resource& r : resources) collect(r, out);
  return out;
}

inline std::vector<std::string> action_ids(const va::Resource& r) {
  std::vector<std::string> ids;
  for (const va::ActionSpec& a : r.actions) ids.push_back(a.id);
  return ids;
}

inline std::vector<std::string> child_ids(const va::Resource& r) {
  std::vector<std::string> ids;
  for (const va::Resource& c : r.children) ids.push_back(c.id);
  return ids;
}

}  // namespace wp_catalogue_test

namespace wp_catalogue_test {

// The document the golden catalogue and the round trip are built over: every
// child group, with the edge cases of labels (an empty heading, a comment and
// a reply without author or text) and crop values near the inset limit.
struct Representative {
  explicit Representative(Environment& env) : td(build(env)) {
    h1 = td.id(0);
    p1 = td.id(1);
    image = td.id(2);
    table = td.tables.at(0);
    cells = {td.id(3), td.id(4), td.id(5), td.id(6)};
    h2 = td.id(7);
    p2 = td.id(8);

    view.caret_block = p1;
    view.blocks = {p1};
    view.caret_offset = 5;
    view.spans = {word_processor::Span{p1, 0, 5}};
    view.search_hits = {
        {p1, 6, 11},              // "brave"
        {p1, 6, 11},              // the same hit again: skipped, not counted
        {"no-such-block", 0, 3},  // "Result 2"
        {p1, 100, UINT64_MAX},    // beyond the text: an empty match
        {p1, 11, 12},             // white space only
    };
    view.selection = word_processor::ViewSelection{p1, p1, 0, 5};
    view.region = word_processor::Region::Body;
  }

  static TestDoc build(Environment&) {
    qdoc::testing::BuilderOptions options;
    options.actor = "catalogue-fixture";
    options.builtin_styles = true;
    DocBuilder b(options);
    b.heading(1, "Introduction")
        .paragraph("Hello brave new world")
        .image(640, 480)
        .attr(2, "crop_left", int64_t{4300})
        .attr(2, "crop_right", int64_t{4200})
        .attr(2, "crop_top", std::string("12"))  // not an integer: counts as 0
        .table({{"A", "B\u00e9"}, {"", "D"}})
        .heading(1, "")
        .paragraph("Styled text", {{"style", std::string("custom")}});
    commit_now(b);  // a revision without a message
    b.comment(1, 0, 5, "Ann", "Please check this").reply("Bob", "Checked").reply("  ", "");
    auto unanchored = b.mut().insert_comment("", "");
    EXPECT_TRUE(unanchored && b.mut().insert_comment_block(*unanchored, std::nullopt, "paragraph"));
    b.insertion(1, 21, " today", "Cy")
        .deletion(8, 0, 6, "Dee")
        .note("1", "A footnote")
        .bookmark("intro", 0)
        .style("custom", {{"name", std::string("Custom")}, {"bold", true}})
        .style("plain", {{"name", std::string("Plain")}});
    return b.build();
  }

  TestDoc td;
  std::string h1, p1, image, table, h2, p2;
  std::vector<std::string> cells;
  word_processor::WordProcessorView view;
};

}  // namespace wp_catalogue_test
