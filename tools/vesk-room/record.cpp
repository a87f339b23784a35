/*
 * Turns received frames and the broker's own events into JSON lines appended to a log file.
 * RecordLog::received and note each build one object, numbered from a counter they share, and hand
 * it to write, which does nothing until open has succeeded. The part of a line that depends on the
 * frame comes from fields_json, which visits the body variant and calls the smaller converters for
 * routes, awareness, activity records and confirmations. The converters keep no state, so only
 * RecordLog holds the file and the counter.
 */
#include "tools/vesk-room/record.hpp"

#include "runtime/actions/types.hpp"

namespace vesk_room {

namespace {

using vesk::json::Value;
using namespace vesk_collab;

// Joins several lambdas into one visitor by inheriting the call operator of each, so std::visit
// picks the lambda by the type the variant holds. An alternative that no lambda accepts fails to
// compile, which shows where a new one must be handled.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets Overloaded{...} deduce its parameter types from the lambdas, whose types cannot be written
// out by hand.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// An absent text becomes null, so its key stays in the line and an empty string can still be told
// from no string.
Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

// Starting from an array value makes an empty vector come out as [] and not as null.
Value texts(const std::vector<std::string>& v) {
  Value out = Value::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

// Target and state are written as variants: an alternative without data is its name as a string,
// one with data an object whose single member is the name. A finished activity gives "Done", while
// a failed one gives {"Failed": {"message": ..., "code": ...}}, with a null code when it has none.
Value record_json(const ActivityRecord& r) {
  Value target = std::visit(
      Overloaded{
          [](const NoTarget&) { return Value("None"); },
          [](const UiElement& e) {
            return Value{{"UiElement", e.name}};
          },
          [](const TextSpans& s) {
            Value items = Value::array();
            for (const auto& i : s.items) items.push_back(Value{{"text", i.text}, {"start", i.start}, {"end", i.end}});
            return Value{{"TextSpans", Value{{"text", s.text}, {"items", items}}}};
          },
          [](const TextOffsets& s) {
            Value pairs = Value::array();
            // A pair of offsets 3 and 7 is written as the array [3, 7]; the two numbers have no
            // names of their own in the log.
            for (const auto& [a, b] : s.pairs) pairs.push_back(Value::array({a, b}));
            return Value{{"TextOffsets", Value{{"text", s.text}, {"pairs", pairs}}}};
          },
          [](const TextList& l) {
            return Value{{"TextList", texts(l.texts)}};
          },
          [](const EntryList& l) {
            return Value{{"EntryList", texts(l.entries)}};
          },
          [](const NumberPair& n) {
            return Value{{"NumberPair", Value{{"first", n.first}, {"second", n.second}, {"text", opt(n.text)}}}};
          },
      },
      r.target);
  Value state = std::visit(Overloaded{
                               [](const ActivityWaiting&) { return Value("Waiting"); },
                               [](const ActivityRunning& s) {
                                 return Value{{"Running", Value{{"progress", s.progress}, {"message", s.message}}}};
                               },
                               [](const ActivityDone&) { return Value("Done"); },
                               [](const ActivityFailed& s) {
                                 return Value{{"Failed", Value{{"message", s.message}, {"code", opt(s.code)}}}};
                               },
                               [](const ActivityCancelled& s) {
                                 return Value{{"Cancelled", Value{{"reason", opt(s.reason)}}}};
                               },
                           },
                           r.state);
  Value out = Value::object();
  out["target"] = target;
  out["state"] = state;
  out["actor"] = Value{{"name", r.actor_name}, {"is_agent", r.actor_is_agent}};
  out["action_id"] = r.action_id;
  out["action_label"] = r.action_label;
  // Application and group are optional in a record. Their keys are written either way, with null
  // for a missing one, so a reader of the log finds the same members in each record.
  out["application"] = r.application ? Value{{"id", r.application->id}, {"label", r.application->label}} : Value();
  out["resource"] = Value{{"id", r.resource.id}, {"kind", r.resource.kind}, {"label", r.resource.label}};
  out["group"] = r.group ? Value{{"id", r.group->id}, {"label", r.group->label}, {"kind", r.group->kind}} : Value();
  out["invocation_id"] = r.invocation_id.to_string();
  out["report_number"] = r.report_number;
  out["format"] = r.format;
  return out;
}

// The subject is an object with one member, and that member's name (path, workspace or resource)
// says which alternative it was. The body follows the variant form of record_json, which is called
// here when the body is an activity.
Value awareness_json(const Awareness& a) {
  Value subject = std::visit(
      Overloaded{
          [](const AwarenessPath& p) {
            return Value{{"path", texts(p.parts)}};
          },
          [](const AwarenessWorkspace& w) {
            return Value{{"workspace", w.workspace}};
          },
          [](const ResourceRef& r) {
            return Value{{"resource",
                          Value{{"app", r.app}, {"resource_id", r.resource_id}, {"resource_kind", r.resource_kind}}}};
          },
      },
      a.subject);
  Value body = std::visit(Overloaded{
                              [](const CursorAt& c) {
                                return Value{{"CursorAt", c.offset}};
                              },
                              [](const SelectionRange& s) {
                                return Value{{"SelectionRange", Value{{"start", s.start}, {"end", s.end}}}};
                              },
                              [](const Joined&) { return Value("Joined"); },
                              [](const Activity& act) {
                                return Value{{"Activity", record_json(act.record)}};
                              },
                          },
                          a.body);
  return Value{{"subject", subject}, {"body", body}};
}

// Not confirmed is null, a plain confirmation is the string "Confirmed", and a confirmation by
// phrase is an object holding the phrase as it was given.
Value confirmation_json(const ConfirmationGiven& c) {
  return std::visit(Overloaded{
                        [](const NotConfirmed&) { return Value(); },
                        [](const Confirmed&) { return Value("Confirmed"); },
                        [](const ConfirmationPhrase& p) {
                          return Value{{"Phrase", p.phrase}};
                        },
                    },
                    c);
}

}  // namespace

// Also the base of the "from" member in RecordLog::received, which adds the participant to the
// object returned here. A new key must therefore not clash with "participant" or
// "participant_kind".
Value route_json(const Route& r) {
  return Value{{"app", r.app}, {"record", opt(r.record)}, {"room", r.room.to_string()}};
}

// The room and the broker have nothing more to tell and are plain strings. Only a single route
// needs an object, so a reader must expect both forms under "to".
Value target_json(const Target& t) {
  return std::visit(Overloaded{
                        [](const ToRoom&) { return Value("room"); },
                        [](const Route& r) {
                          return Value{{"route", route_json(r)}};
                        },
                        [](const ToBroker&) { return Value("broker"); },
                    },
                    t);
}

// Gives an object for each alternative, even RequestDocument, which has nothing to show and yields
// an empty one. The name of the alternative is not in the result; received writes it beside the
// fields as "kind". Several answers are cut down to the number or id that ties them to their
// request: CatalogueAnswer shows its sequence, ActionAnswer its invocation_id.
Value fields_json(const FrameBody& body) {
  return std::visit(
      Overloaded{
          [](const Hello& h) {
            return Value{{"protocol_version", h.protocol_version},
                         {"participant", h.participant.id},
                         {"participant_kind", h.participant.kind},
                         {"max_frame_bytes", h.max_frame_bytes}};
          },
          [](const BrokerError& e) {
            return Value{{"message", e.message}};
          },
          [](const JoinRoute& j) {
            return Value{{"route", route_json(j.route)}};
          },
          [](const JoinAnswer& j) {
            return Value{{"route", route_json(j.route)}, {"refused", opt(j.refused)}};
          },
          [](const DocumentData& d) {
            // "bytes" is the length of the data and not the data itself: a document of 4096 bytes
            // logs 4096, which keeps the line short whatever the size of the document.
            return Value{{"form", d.form}, {"bytes", d.bytes.size()}};
          },
          [](const RequestDocument&) { return Value::object(); },
          [](const Awareness& a) { return awareness_json(a); },
          [](const ActionHostRequest& r) {
            // The request is a variant inside the body variant, hence the second visit. The result
            // does not name the inner alternative; it shows in the members, such as "query" for a
            // catalogue request or "action_id" for an action request.
            return std::visit(Overloaded{
                                  [](const CatalogueRequest& c) {
                                    Value q{{"cursor", c.query.cursor},
                                            {"revision", opt(c.query.revision)},
                                            {"text_filter", opt(c.query.text_filter)},
                                            {"application_filter", opt(c.query.application_filter)},
                                            {"resource_kind_filter", opt(c.query.resource_kind_filter)},
                                            {"max_permission_level", c.query.max_permission_level},
                                            {"include_unavailable", c.query.include_unavailable},
                                            {"admitted_only", c.query.admitted_only}};
                                    return Value{{"query", q}, {"sequence", c.sequence}};
                                  },
                                  [](const ActionRequest& a) {
                                    // No arguments become null, a text is wrapped in an object
                                    // under "text", and arguments that are JSON already go in
                                    // unchanged, as part of the line's own tree and not as a
                                    // quoted string.
                                    Value args = std::visit(Overloaded{
                                                                [](const NoArguments&) { return Value(); },
                                                                [](const std::string& s) {
                                                                  return Value{{"text", s}};
                                                                },
                                                                [](const vesk::json::Value& v) { return v; },
                                                            },
                                                            a.arguments);
                                    return Value{{"provider", a.provider},
                                                 {"resource_id", a.resource_id},
                                                 {"action_id", a.action_id},
                                                 {"context", a.context ? vesk_actions::to_json(*a.context) : Value()},
                                                 {"input", opt(a.input)},
                                                 {"arguments", args},
                                                 {"confirmation", confirmation_json(a.confirmation)},
                                                 {"invocation_id", a.invocation_id.to_string()}};
                                  },
                                  [](const OutcomeQuery& q) {
                                    return Value{{"invocation_id", q.invocation_id.to_string()}};
                                  },
                                  [](const CancelInvocation& c) {
                                    return Value{{"invocation_id", c.invocation_id.to_string()}};
                                  },
                              },
                              r);
          },
          [](const TaskStatus& t) {
            // Indexed by the numeric value of the status kind, so the names must stand in the
            // order of the enum, and a kind added there needs its name added here at the same
            // place.
            static constexpr const char* kinds[] = {"Started", "Progress", "Completed", "Failed", "Cancelled"};
            Value status{{"kind", kinds[static_cast<int>(t.status.kind)]}, {"text", t.status.text}};
            return Value{{"status", status}, {"lease", t.lease}, {"run_id", t.run_id}};
          },
          [](const TaskActionRequest& t) {
            return Value{{"lease", t.lease},         {"resource_id", t.resource_id},
                         {"action_id", t.action_id}, {"arguments", t.arguments},
                         {"sequence", t.sequence},   {"invocation_id", t.invocation_id.to_string()},
                         {"run_id", t.run_id},       {"provider", t.provider}};
          },
          [](const TaskCancellationQuery& t) {
            return Value{{"lease", t.lease}, {"sequence", t.sequence}, {"run_id", t.run_id}};
          },
          [](const CatalogueAnswer& a) {
            return Value{{"sequence", a.sequence}};
          },
          [](const ActionAnswer& a) {
            return Value{{"invocation_id", a.invocation_id.to_string()}};
          },
          [](const OutcomeEvent& o) {
            return Value{{"invocation_id", o.invocation_id.to_string()}};
          },
          [](const CancelAcknowledged& c) {
            return Value{{"invocation_id", c.invocation_id.to_string()}};
          },
          [](const TaskEnvelope& e) {
            return Value{{"run_id", e.run_id}, {"id", e.id}};
          },
          [](const TaskActionAnswer& a) {
            return Value{{"sequence", a.sequence}};
          },
          [](const TaskCancellationStatus& s) {
            return Value{{"sequence", s.sequence}};
          },
      },
      body);
}

// The log owns its file, and since copying is deleted no second object can close the same handle.
// The check covers a log that was never opened or whose open failed.
RecordLog::~RecordLog() {
  if (file_) std::fclose(file_);
}

// Mode "a" keeps what an earlier run wrote and adds after it. The numbering does not carry on from
// there: "n" starts again at 1 for a new RecordLog, so it is unique within one run and not within
// the file.
vesk::Status RecordLog::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "a");
  if (!file_) return vesk::Error("cannot open the log " + path);
  return vesk::ok();
}

// Without an open file this returns at once, so callers need not ask whether a log was wanted. The
// newline is joined to the text first, so that a record and its end go out in one fwrite.
void RecordLog::write(const Value& line) {
  if (!file_) return;
  std::string text = vesk::json::write(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
}

// The key "refused" is written only for a frame that was refused, unlike the optional fields
// inside the body, which appear as null. A reader can thus test for the key alone.
void RecordLog::received(const Participant& who, const Route& route, const WireFrame& frame,
                         const std::optional<std::string>& refused) {
  Value line = Value::object();
  // Incremented before use, so the first line is 1. The counter is shared with note, which gives
  // frames and events one common order: a frame, an event and a frame are 1, 2 and 3.
  line["n"] = ++n_;
  line["kind"] = std::string(body_kind_name(frame.body));
  Value from = route_json(route);
  from["participant"] = who.id;
  from["participant_kind"] = who.kind;
  line["from"] = from;
  line["to"] = target_json(frame.target);
  line["fields"] = fields_json(frame.body);
  if (refused) line["refused"] = *refused;
  write(line);
}

// These lines carry "event" where received writes "kind", which is how a reader tells the two
// sorts apart. The caller chooses the shape of the fields.
void RecordLog::note(std::string_view event, const Value& fields) {
  Value line = Value::object();
  line["n"] = ++n_;
  line["event"] = std::string(event);
  line["fields"] = fields;
  write(line);
}

}  // namespace vesk_room
