/*
 * Lets a planner explore what the room offers before it commits to a plan, by describing a set of
 * tools as JSON and answering calls to them in text. run_discovery_tool picks the answer by the
 * call's name, and each answer is read from the PlanningContext, which is not changed. The two
 * listing tools also add the operation ids they print to the caller's ListedOperationIds.
 * tool_definitions passes that same set to the plan tool's definition, so a definition made before
 * a listing was built without the ids the listing added.
 */
#include "apps/agent/planning/discovery_tools.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "apps/agent/planning/binding.hpp"
#include "runtime/base/text.hpp"

namespace vesk_agent {

using vesk::json::Value;
namespace text = vesk::text;

namespace {

constexpr std::string_view kDash = " \u2014 ";

// Declares the type as string whatever the property, so it does not suit an argument of another
// type.
Value property(std::string_view description) {
  Value p = Value::object();
  p["type"] = "string";
  p["description"] = std::string(description);
  return p;
}

// Closes the schema to members that are not declared. "required" is left out altogether when there
// is nothing to require, instead of being written as an empty array.
Value tool(std::string_view name, std::string_view description, Value properties, std::vector<std::string> required) {
  Value schema = Value::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = required;
  schema["additionalProperties"] = false;
  Value t = Value::object();
  t["name"] = std::string(name);
  t["description"] = std::string(description);
  t["input_schema"] = std::move(schema);
  return t;
}

// Goes by the resource's kind, not its id. list_applications uses it to keep such offers out of an
// application's operation count.
bool is_application_offer(const ActionOffer& offer) { return offer.opening.resource_kind == kApplicationOfferKind; }

// Zero takes the plural too: "0 operations", "1 operation".
std::string plural(size_t n) { return n == 1 ? "" : "s"; }

// A filter member: a string that is not empty once trimmed.
std::optional<std::string> filter(const Value& input, std::string_view name) {
  // Anything unusable counts as no filter at all, so application=5 or a blank string widens the
  // listing and does not fail.
  if (!input.is_object()) return std::nullopt;
  auto it = input.find(name);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  auto trimmed = text::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

// Keeps the table's order and copies the texts, so the result does not lean on the rows' string
// views.
std::vector<PlanningApplication> planning_applications(std::span<const AppAdapter> table) {
  std::vector<PlanningApplication> out;
  out.reserve(table.size());
  for (const auto& row : table) out.push_back({std::string(row.short_name), std::string(row.noun)});
  return out;
}

namespace {
// Walks the tree with each parent ahead of its children. A child without actions is recorded
// twice: its label becomes a fact of its parent, and it gets an entry of its own. A section with a
// child "12 pages" that has no actions thus gains the fact "12 pages", which describe_operation
// can later print.
void collect_into(const vesk_actions::Resource& r, std::vector<PlanningResource>& out) {
  PlanningResource pr{r.id, r.kind, r.label, {}};
  for (const auto& child : r.children)
    if (child.actions.empty()) pr.facts.push_back(child.label);
  // The entry is complete before it is moved away; the recursion reads the resource itself and may
  // make the vector reallocate.
  out.push_back(std::move(pr));
  for (const auto& child : r.children) collect_into(child, out);
}
}  // namespace

// Flattens the trees one after another, so duplicates of an id stay in and the earliest comes
// first, which is the one describe_operation uses.
std::vector<PlanningResource> collect_resources(std::span<const vesk_actions::Resource> trees) {
  std::vector<PlanningResource> out;
  for (const auto& tree : trees) collect_into(tree, out);
  return out;
}

// The descriptions are instructions to the model and name tools and members by their literal
// spelling. Renaming one means changing it here, in the function that reads it and in
// run_discovery_tool.
Value tool_definitions(const ListedOperationIds& listed, size_t step_limit) {
  Value tools = Value::array();
  tools.push_back(
      tool("list_applications",
           "Every application in this room. Says which are open and which are not, and how many operations each is "
           "exporting right now. An application exporting nothing has nothing open in it yet \u2014 opening it onto "
           "something is an ordinary step, and what it does is put that application's own operations on the list. Call "
           "this first when the request might involve an application you have not seen.",
           Value::object(), {}));

  // These four names are the ones list_operations reads through filter. None is listed as
  // required, since a listing without filters is allowed.
  Value listing = Value::object();
  listing["application"] = property("One application's namespace, as `list_applications` gives it.");
  listing["resource"] = property("One resource id, for everything that may be done to that one thing.");
  listing["kind"] =
      property("A resource kind, for everything that may be done to that kind of thing in any application.");
  listing["search"] = property("Words to match against the applications' own labels and descriptions.");
  tools.push_back(
      tool("list_operations",
           "What can be done in this room, right now. Every filter is optional and they combine; with none of them you "
           "get everything, capped. Use `kind` to ask what may be done to a kind of thing in any application at all "
           "(`files.entry`, `word_processor.section`), `resource` for one named thing, `application` for one "
           "application, and `search` to match the applications' own words. The ids that come back are the only ones "
           "`plan` will accept.",
           std::move(listing), {}));

  // The only discovery tool with a required member; describe_operation still tests for it, as a
  // call may arrive without it.
  Value describe = Value::object();
  describe["operation"] = property("The id of an operation a listing returned.");
  tools.push_back(tool(
      "describe_operation",
      "One operation in full: what the application says it does, what it does it to, whether performing it needs "
      "an argument, and \u2014 when it does \u2014 the application's own prompt for that argument and its own example "
      "of one. Also what the publishing resource says about itself, which is where an application states a fact it "
      "has no operation to hang on. Call this before planning any operation that takes an argument \u2014 the "
      "example and the facts are what make the value computable rather than guessed.",
      std::move(describe), {"operation"}));

  // Comes last and depends on the ids listed so far, unlike the definitions above it.
  tools.push_back(plan_tool_definition(listed, step_limit));
  return tools;
}

// An application gets a line if it is named in the table, by an offer or in the open list, so one
// known from a single source is still reported.
std::string list_applications(const PlanningContext& context, ListedOperationIds& listed) {
  // Every name with what is said of it, gathered in one pass over each list:
  // a catalogue of many applications is not read again for each of them.
  struct Application {
    const std::string* noun = nullptr;  // the first row with this short name
    // Offers other than application offers; this is the number reported as exported.
    size_t count = 0;
    const ActionOffer* opening = nullptr;  // the first offer that opens it
    // Set from the context's open list, so an application can be open while exporting nothing.
    bool listed_open = false;
  };
  // The map merges the three sources by name and sorts the reply by it. Its values point into the
  // context, which has to stay unchanged while they are used.
  std::map<std::string, Application, std::less<>> names;
  for (const auto& app : context.applications) {
    Application& a = names[app.short_name];
    if (!a.noun) a.noun = &app.noun;
  }
  for (const auto& offer : context.offers) {
    // Creates the entry when the table has no row for this application; its noun then falls back
    // to the name itself.
    Application& a = names[offer.application];
    if (!is_application_offer(offer)) ++a.count;
    // Recognised by its ids, a separate test from the count above, so one offer can pass both.
    if (!a.opening && opened_app_name(offer.opening.resource_id, offer.opening.action_id)) a.opening = &offer;
  }
  for (const auto& app : context.open_applications) names[app].listed_open = true;

  std::string out;
  for (const auto& [name, a] : names) {
    const std::string noun = a.noun ? *a.noun : name;
    const size_t count = a.count;
    const ActionOffer* opening = a.opening;
    // With a count of 0 the open list alone decides; a count of 1 or more means open even if that
    // list leaves the application out.
    bool open = count > 0 || a.listed_open;

    out += noun + " (" + name + ")";
    out += open ? " \u2014 open" : " \u2014 not open";
    out += ", exporting " + std::to_string(count) + " operation" + plural(count);
    if (count > 0) out += "; ask `list_operations` with application=\"" + name + "\" for them";
    if (opening) {
      std::string id = qualified_action_id(*opening);
      // Recorded because the reply prints this id, just as list_operations records the ids it
      // prints.
      listed.insert(id);
      out += open ? ". Nothing is open in it, so none of what it can do is here to be named yet"
                  : ". None of what it can do is here to be named yet";
      out += " \u2014 opening it is what puts its operations on the list: `" + id + "`";
      if (opening->consumes_content())
        out += ", which opens onto the content this room already denotes. Leave its argument null: that content is "
               "filled in from what is here";
    } else if (!open) {
      // Such a line reads, for a noun "the chat" and the name "chat", "the chat (chat) — not open,
      // exporting 0 operations, and there is no opening it from here."
      out += ", and there is no opening it from here";
    }
    out += ".\n";
  }
  return out;
}

// An offer has to pass every filter given. The first three compare whole strings and mind case;
// search ignores case and looks for parts of words.
std::string list_operations(const PlanningContext& context, ListedOperationIds& listed, const Value& input) {
  auto application = filter(input, "application");
  auto resource = filter(input, "resource");
  auto kind = filter(input, "kind");
  auto search = filter(input, "search");
  if (search) search = text::to_lower(*search);
  std::vector<std::string_view> search_words;
  // The words are views into the lowered search text, so it must not be changed after this.
  if (search) search_words = text::words(*search);

  std::vector<const ActionOffer*> matches;
  for (const auto& offer : context.offers) {
    const auto& o = offer.opening;
    if (application && offer.application != *application) continue;
    if (resource && o.resource_id != *resource) continue;
    if (kind && o.resource_kind != *kind) continue;
    // A search that yields no words filters nothing out.
    if (!search_words.empty()) {
      // Lowered like the search words, and joined with spaces so that the end of one field and the
      // start of the next do not run together into a match.
      std::string haystack = text::to_lower(qualified_action_id(offer) + " " + o.description.value_or("") + " " +
                                            o.action_label + " " + o.resource_label + " " + o.resource_kind);
      // Each word must occur somewhere, but in whichever field: "chart remove" matches an offer
      // with one in its label and the other in its id. Parts count, so "art" finds "chart".
      bool all = std::all_of(search_words.begin(), search_words.end(),
                             [&](std::string_view w) { return haystack.find(w) != std::string::npos; });
      if (!all) continue;
    }
    matches.push_back(&offer);
  }

  // Repeats the filters as they were applied, trimmed and with the search in lower case, so the
  // caller can see which to loosen.
  if (matches.empty()) {
    std::vector<std::string> given;
    if (application) given.push_back("application=" + *application);
    if (resource) given.push_back("resource=" + *resource);
    if (kind) given.push_back("kind=" + *kind);
    if (search) given.push_back("search=" + *search);
    std::string what;
    for (size_t k = 0; k < given.size(); ++k) what += (k ? ", " : "") + given[k];
    // Without filters nothing is skipped, so this is reached only when the context has no offers.
    if (given.empty()) what = "anything \u2014 this room exports nothing the agent may perform";
    return "Nothing matches " + what + ".";
  }

  std::string out;
  const std::string* previous_resource = nullptr;
  // The cap counts operations, not resources, so a resource's operations can be cut off partway.
  size_t shown = std::min(matches.size(), kListingCap);
  for (size_t k = 0; k < shown; ++k) {
    const ActionOffer& offer = *matches[k];
    const auto& o = offer.opening;
    // A heading is printed whenever the resource id differs from the one before. Offers keep their
    // context order, so a resource whose offers are not adjacent gets its heading again.
    if (!previous_resource || *previous_resource != o.resource_id)
      out += "\n" + o.resource_id + std::string(kDash) + o.resource_label + " (" + o.resource_kind + ")\n";
    previous_resource = &o.resource_id;
    std::string id = qualified_action_id(offer);
    // Only ids that are printed are recorded; matches beyond the cap stay out of the set until a
    // narrower listing shows them.
    listed.insert(id);
    out += "  " + id + std::string(kDash) + o.action_label;
    // An unavailable operation is still listed and its id recorded; the message tells the planner
    // how things stand.
    if (o.unavailable) out += "; currently unavailable: " + o.unavailable->message;
    // Tested before the parameters, so a consuming offer is not announced as taking structured
    // arguments even when it declares some.
    if (offer.consumes_content()) {
      out += "; takes what an earlier step produced, not words";
    } else if (!o.params.empty()) {
      out += "; takes " + std::to_string(o.params.size()) + " structured argument" + plural(o.params.size()) +
             " (ask `describe_operation` for the schema)";
    }
    out += "\n";
  }
  // With 5 matches more than the cap, the reply ends by saying that 5 more are not listed.
  if (matches.size() > shown)
    out += "\n\u2026 and " + std::to_string(matches.size() - shown) +
           " more not listed. Ask again with a narrower application=, kind=, resource= or search= to reach them "
           "\u2014 they are not out of reach, only out of this reply.\n";
  return out;
}

// Takes no ListedOperationIds, so describing an operation does not add its id to the set. An id
// that no listing has shown is described all the same if an offer has it.
std::string describe_operation(const PlanningContext& context, const Value& input) {
  const Value* operation = nullptr;
  if (input.is_object()) {
    auto it = input.find("operation");
    // Points into the caller's input, which outlives this call, so the id is read without a copy.
    if (it != input.end() && it->is_string()) operation = &*it;
  }
  if (!operation) return "describe_operation needs an `operation`.";
  const auto& id = operation->get_ref<const std::string&>();
  // The id has to match exactly; unlike the filters of a listing it is not trimmed.
  const ActionOffer* offer = find_offer(context.offers, id);
  if (!offer) return "Nothing matches the operation " + id + ".";
  const auto& o = offer->opening;
  const auto& c = o.contract;

  std::string out = id + "\n  does: " + o.action_label + "\n  to: " + o.resource_label + " (" + o.resource_kind +
                    ")\n  in: " + offer->application + "\n";
  if (o.description) out += "  the application says: " + *o.description + "\n";
  if (o.unavailable)
    out += "  availability: unavailable (" + o.unavailable->reason + ")" + std::string(kDash) + o.unavailable->message +
           "\n";
  else out += "  availability: available\n";
  out += "  contract: permission=" + vesk_actions::debug(c.permission) + "; risk=" + vesk_actions::debug(c.risk) +
         "; confirmation=" + vesk_actions::debug(c.confirmation) + "; retry=" + vesk_actions::debug(c.retry) +
         "; reversible=" + (c.reversible ? "true" : "false") + "; execution=" + vesk_actions::debug(c.execution) +
         "; result=" + vesk_actions::debug(c.result) + "\n";
  // An offer without parameters is told to pass {}, the same object given_or_quoted supplies for
  // it when the planner sends none.
  if (o.params.empty()) {
    out += "  arguments: none. Pass {}.\n";
  } else {
    out += "  structured arguments:\n";
    for (const auto& p : o.params) {
      out += "    " + p.name + ": " + std::string(vesk_actions::param_type_name(p.type)) +
             (p.required ? " (required)" : " (optional)") + std::string(kDash) + p.description;
      if (!p.choices.empty()) {
        out += "; choices: ";
        for (size_t k = 0; k < p.choices.size(); ++k) out += (k ? ", " : "") + p.choices[k];
      }
      // Written out as JSON, so the planner sees the constraints in the form in which the offer
      // holds them.
      if (p.constraints) out += "; constraints: " + vesk::json::write(*p.constraints);
      out += "\n";
    }
    // The parameters of a consuming offer are printed above as well, so this line has to say that
    // the value comes from the step before and not from the planner.
    out += offer->consumes_content()
               ? "  arguments: produced content, not words. It must be bound from the prior step.\n"
               : "  Pass one JSON object containing exactly the parameters above.\n";
  }
  // Takes the first resource with this id and stops. If the context has none, the description
  // simply ends without facts.
  for (const auto& r : context.resources) {
    if (r.id != o.resource_id) continue;
    for (const auto& fact : r.facts) out += "  about " + r.label + ": " + fact + "\n";
    break;
  }
  return out;
}

// Names are matched exactly. The plan tool has no branch here, so a caller has to take its calls
// out first; otherwise they get the reply for an unknown tool, which is plain text like the other
// answers.
std::string run_discovery_tool(const PlanningContext& context, ListedOperationIds& listed, const ToolCall& call) {
  if (call.name == "list_applications") return list_applications(context, listed);
  if (call.name == "list_operations") return list_operations(context, listed, call.input);
  if (call.name == "describe_operation") return describe_operation(context, call.input);
  return "There is no tool called " + call.name + ".";
}

}  // namespace vesk_agent
