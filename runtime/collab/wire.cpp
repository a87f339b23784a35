/*
 * Converts frames between WireFrame values and Cap'n Proto's segment-framed bytes, and cuts a byte
 * stream into such frames. Going out, encode_frame builds a message through the put_ functions and
 * flattens it once its size fits the limit. Coming in, FrameReader gathers bytes through append
 * and next hands out one whole frame at a time, in the form decode_frame takes: it checks the
 * prefix against the length, then walks the message through the get_ functions. Both directions of
 * a kind must agree on the schema's union members, so a put_ and its get_ change together.
 * Failures inside the walk are thrown as Bad and leave decode_frame as a FrameError value.
 */
#include "runtime/collab/wire.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <kj/exception.h>

#include "runtime/base/text.hpp"
#include "runtime/collab/wire.capnp.h"

namespace vesk_collab {

namespace w = vesk_collab::wire;

namespace {

// The largest segment count a prefix may announce, 512 itself included. It also bounds how much of
// a prefix must arrive before a size is known: 4 + 4 * 512 = 2052 bytes.
constexpr uint32_t kMaxSegments = 512;

// Joins several lambdas into one callable by inheriting from each and bringing their call
// operators into one overload set, so std::visit picks the lambda by the type of the alternative
// held.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets Overloaded{...} take its base classes from the lambdas' own types, which cannot be written
// out by hand.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// A decode failure inside the walk; turned into a FrameError at the top.
struct Bad {
  // Malformed for content that breaks a rule, UnknownKind for a union tag this build has no case
  // for, as a peer with a newer schema might send.
  FrameErrorKind kind;
  std::string message;
};

// Marked noreturn, as is unknown_kind, so a reader function may end in the call without returning
// a value after it.
[[noreturn]] void malformed(std::string message) { throw Bad{FrameErrorKind::Malformed, std::move(message)}; }
[[noreturn]] void unknown_kind(std::string_view where) {
  throw Bad{FrameErrorKind::UnknownKind, "unknown frame kind in " + std::string(where)};
}

// ---- writing ----

capnp::Text::Reader text(const std::string& s) { return capnp::Text::Reader(s.c_str(), s.size()); }

// A borrowed view like text(), but for raw bytes: no terminator is needed.
capnp::Data::Reader data(const uint8_t* p, size_t n) { return capnp::Data::Reader(p, n); }

// Writes absence as a union tag of its own, so a missing text and a present but empty one stay
// distinct after decoding.
void put_opt(w::OptText::Builder b, const std::optional<std::string>& v) {
  if (v) b.setSome(text(*v));
  else b.setNone();
}

void put_route(w::Route::Builder b, const Route& r) {
  b.setApp(text(r.app));
  put_opt(b.initRecord(), r.record);
  // Sixteen raw bytes, the one length get_room accepts.
  b.setRoom(data(r.room.bytes().data(), 16));
}

// Takes the setter as a callable because an id sits in a different field, or is itself a union
// member, in each message. The setter copies the bytes, so the view only has to last for the call.
void put_id(auto setter, const InvocationId& id) {
  const auto& raw = id.bytes();
  setter(data(raw.data(), raw.size()));
}

void put_participant(w::Participant::Builder b, const Participant& p) {
  b.setId(text(p.id));
  b.setKind(text(p.kind));
}

// Fills in the target and state unions and then the plain fields. In a Cap'n Proto union, setting
// or initialising a member also writes the tag that get_record later switches on, so each lambda
// touches exactly one member of the union it serves.
void put_record(w::ActivityRecord::Builder b, const ActivityRecord& r) {
  auto t = b.initTarget();
  std::visit(Overloaded{
                 [&](const NoTarget&) { t.setNone(); },
                 [&](const UiElement& e) { t.setElement(text(e.name)); },
                 [&](const TextSpans& s) {
                   auto g = t.initSpans();
                   g.setText(text(s.text));
                   // A Cap'n Proto list has its length fixed when it is initialised, so the count
                   // is passed first and the elements are filled in place. Calling init again
                   // would allocate a new list rather than grow this one.
                   auto items = g.initItems(static_cast<unsigned>(s.items.size()));
                   for (unsigned i = 0; i < s.items.size(); ++i) {
                     items[i].setText(text(s.items[i].text));
                     items[i].setStart(s.items[i].start);
                     items[i].setEnd(s.items[i].end);
                   }
                 },
                 [&](const TextOffsets& s) {
                   auto g = t.initOffsets();
                   g.setText(text(s.text));
                   auto pairs = g.initPairs(static_cast<unsigned>(s.pairs.size()));
                   for (unsigned i = 0; i < s.pairs.size(); ++i) {
                     pairs[i].setStart(s.pairs[i].first);
                     pairs[i].setEnd(s.pairs[i].second);
                   }
                 },
                 [&](const TextList& l) {
                   // Lists of text are filled with set(i, ...), since their elements are not
                   // structs with builders of their own as the spans and pairs above are.
                   auto list = t.initTexts(static_cast<unsigned>(l.texts.size()));
                   for (unsigned i = 0; i < l.texts.size(); ++i) list.set(i, text(l.texts[i]));
                 },
                 [&](const EntryList& l) {
                   auto list = t.initEntries(static_cast<unsigned>(l.entries.size()));
                   for (unsigned i = 0; i < l.entries.size(); ++i) list.set(i, text(l.entries[i]));
                 },
                 [&](const NumberPair& n) {
                   auto g = t.initNumbers();
                   g.setFirst(n.first);
                   g.setSecond(n.second);
                   put_opt(g.initText(), n.text);
                 },
             },
             r.target);
  auto s = b.initState();
  std::visit(Overloaded{
                 [&](const ActivityWaiting&) { s.setWaiting(); },
                 [&](const ActivityRunning& v) {
                   auto g = s.initRunning();
                   // Progress is arbitrary JSON and travels as its written text; get_record parses
                   // it again and refuses the frame if that fails.
                   g.setProgress(text(vesk::json::write(v.progress)));
                   g.setMessage(text(v.message));
                 },
                 [&](const ActivityDone&) { s.setDone(); },
                 [&](const ActivityFailed& v) {
                   auto g = s.initFailed();
                   g.setMessage(text(v.message));
                   put_opt(g.initCode(), v.code);
                 },
                 [&](const ActivityCancelled& v) { put_opt(s.initCancelled(), v.reason); },
             },
             r.state);
  b.setActorName(text(r.actor_name));
  b.setActorIsAgent(r.actor_is_agent);
  b.setActionId(text(r.action_id));
  b.setActionLabel(text(r.action_label));
  // The application is a union group living inside the record, so it is reached with get and only
  // the chosen member is set. Absence is written as an explicit tag, which the reader turns back
  // into an empty optional.
  if (r.application) {
    auto a = b.getApplication().initApplication();
    a.setId(text(r.application->id));
    a.setLabel(text(r.application->label));
  } else {
    b.getApplication().setNoApplication();
  }
  auto res = b.initResource();
  res.setId(text(r.resource.id));
  res.setKind(text(r.resource.kind));
  res.setLabel(text(r.resource.label));
  if (r.group) {
    auto g = b.getGroup().initGroup();
    g.setId(text(r.group->id));
    g.setLabel(text(r.group->label));
    g.setKind(text(r.group->kind));
  } else {
    b.getGroup().setNoGroup();
  }
  put_id([&](auto d) { b.setInvocationId(d); }, r.invocation_id);
  b.setReportNumber(r.report_number);
  b.setFormat(r.format);
}

// Writes two independent unions: what the awareness is about, and what is being shown there. Any
// subject can go with any body, and an Activity body carries a whole record through put_record.
void put_awareness(w::Awareness::Builder b, const Awareness& a) {
  auto subj = b.initSubject();
  std::visit(Overloaded{
                 [&](const AwarenessPath& p) {
                   auto l = subj.initPath(static_cast<unsigned>(p.parts.size()));
                   for (unsigned i = 0; i < p.parts.size(); ++i) l.set(i, text(p.parts[i]));
                 },
                 [&](const AwarenessWorkspace& ws) { subj.setWorkspace(text(ws.workspace)); },
                 [&](const ResourceRef& r) {
                   auto g = subj.initResource();
                   g.setApp(text(r.app));
                   g.setResourceId(text(r.resource_id));
                   g.setResourceKind(text(r.resource_kind));
                 },
             },
             a.subject);
  auto body = b.initBody();
  std::visit(Overloaded{
                 [&](const CursorAt& c) { body.setCursorAt(c.offset); },
                 [&](const SelectionRange& s) {
                   auto g = body.initSelectionRange();
                   g.setStart(s.start);
                   g.setEnd(s.end);
                 },
                 [&](const Joined&) { body.setJoined(); },
                 [&](const Activity& act) { put_record(body.initActivity(), act.record); },
             },
             a.body);
}

// Writes one of four requests. The first two fill a struct, while the outcome query and the
// cancellation consist of an invocation id alone, so there the id's setter is what selects the
// union member.
void put_host_request(w::ActionHostRequest::Builder b, const ActionHostRequest& r) {
  std::visit(Overloaded{
                 [&](const CatalogueRequest& c) {
                   auto g = b.initCatalogueRequest();
                   auto q = g.initQuery();
                   q.setCursor(text(c.query.cursor));
                   put_opt(q.initRevision(), c.query.revision);
                   put_opt(q.initTextFilter(), c.query.text_filter);
                   put_opt(q.initApplicationFilter(), c.query.application_filter);
                   put_opt(q.initResourceKindFilter(), c.query.resource_kind_filter);
                   q.setMaxPermissionLevel(c.query.max_permission_level);
                   q.setIncludeUnavailable(c.query.include_unavailable);
                   q.setAdmittedOnly(c.query.admitted_only);
                   g.setSequence(c.sequence);
                 },
                 [&](const ActionRequest& a) {
                   auto g = b.initActionRequest();
                   g.setProvider(text(a.provider));
                   g.setResourceId(text(a.resource_id));
                   g.setActionId(text(a.action_id));
                   // Declared outside the condition so that a missing context reaches put_opt as
                   // an empty optional and is written as none. A context that is present travels
                   // as JSON text.
                   std::optional<std::string> ctx;
                   if (a.context) ctx = to_json_text(*a.context);
                   put_opt(g.initContext(), ctx);
                   put_opt(g.initInput(), a.input);
                   auto args = g.getArguments();
                   // The tag keeps plain text and JSON apart even when their characters are the
                   // same: the text 5 and the JSON number 5 are both written as "5", but come back
                   // as different alternatives.
                   std::visit(Overloaded{
                                  [&](const NoArguments&) { args.setNoArguments(); },
                                  [&](const std::string& t) { args.setText(text(t)); },
                                  [&](const vesk::json::Value& v) { args.setJson(text(vesk::json::write(v))); },
                              },
                              a.arguments);
                   auto conf = g.getConfirmation();
                   std::visit(Overloaded{
                                  [&](const NotConfirmed&) { conf.setNotConfirmed(); },
                                  [&](const Confirmed&) { conf.setConfirmed(); },
                                  [&](const ConfirmationPhrase& p) { conf.setPhrase(text(p.phrase)); },
                              },
                              a.confirmation);
                   put_id([&](auto d) { g.setInvocationId(d); }, a.invocation_id);
                 },
                 [&](const OutcomeQuery& q) { put_id([&](auto d) { b.setOutcomeQuery(d); }, q.invocation_id); },
                 [&](const CancelInvocation& c) { put_id([&](auto d) { b.setCancelInvocation(d); }, c.invocation_id); },
             },
             r);
}

// ---- the body, written: one function per kind, each setting its own member
// of the body's union ----

using BodyBuilder = w::Frame::Body::Builder;

// Joining: the hello, the broker's error, the route asked for and the answer.

void put_kind(BodyBuilder b, const Hello& h) {
  // The version and the frame limit are only carried here. Nothing in the codec compares the
  // version or applies the announced limit; the limit in force is the max_bytes given to each
  // call.
  auto g = b.initHello();
  g.setProtocolVersion(h.protocol_version);
  put_participant(g.initParticipant(), h.participant);
  g.setMaxFrameBytes(h.max_frame_bytes);
}

void put_kind(BodyBuilder b, const BrokerError& e) { b.setError(text(e.message)); }

void put_kind(BodyBuilder b, const JoinRoute& j) { put_route(b.initJoinRoute(), j.route); }

void put_kind(BodyBuilder b, const JoinAnswer& j) {
  auto g = b.initJoinAnswer();
  put_route(g.initRoute(), j.route);
  // Whether refused holds a value decides the answer: with a reason the union says refused,
  // without one it says joined. The route is sent in both cases, so the answer can be matched to
  // the route asked for.
  if (j.refused) g.setRefused(text(*j.refused));
  else g.setJoined();
}

// The room's document and what participants show of themselves.

void put_kind(BodyBuilder b, const DocumentData& d) {
  auto g = b.initDocumentData();
  g.setForm(d.form);
  g.setBytes(data(d.bytes.data(), d.bytes.size()));
}

void put_kind(BodyBuilder b, const RequestDocument&) { b.setRequestDocument(); }

void put_kind(BodyBuilder b, const Awareness& a) { put_awareness(b.initAwareness(), a); }

void put_kind(BodyBuilder b, const ActionHostRequest& r) { put_host_request(b.initActionHostRequest(), r); }

// What a participant says of a task run it carries out, and asks in it.

void put_kind(BodyBuilder b, const TaskStatus& t) {
  auto g = b.initTaskStatus();
  auto st = g.getStatus();
  // Started has no text on the wire, so whatever status.text holds is not sent for it. The other
  // four kinds carry the text inside the union member that names the kind.
  switch (t.status.kind) {
    case TaskRunStatus::Kind::Started: st.setStarted(); break;
    case TaskRunStatus::Kind::Progress: st.setProgress(text(t.status.text)); break;
    case TaskRunStatus::Kind::Completed: st.setCompleted(text(t.status.text)); break;
    case TaskRunStatus::Kind::Failed: st.setFailed(text(t.status.text)); break;
    case TaskRunStatus::Kind::Cancelled: st.setCancelled(text(t.status.text)); break;
  }
  g.setLease(text(t.lease));
  g.setRunId(t.run_id);
}

// The arguments here are always JSON, with no separate plain-text or absent form as in
// ActionRequest, so get_task_action_request parses them unconditionally.
void put_kind(BodyBuilder b, const TaskActionRequest& t) {
  auto g = b.initTaskActionRequest();
  g.setLease(text(t.lease));
  g.setResourceId(text(t.resource_id));
  g.setActionId(text(t.action_id));
  g.setArguments(text(vesk::json::write(t.arguments)));
  g.setSequence(t.sequence);
  put_id([&](auto d) { g.setInvocationId(d); }, t.invocation_id);
  g.setRunId(t.run_id);
  g.setProvider(t.provider);
}

void put_kind(BodyBuilder b, const TaskCancellationQuery& t) {
  auto g = b.initTaskCancellationQuery();
  g.setLease(text(t.lease));
  g.setSequence(t.sequence);
  g.setRunId(t.run_id);
}

// The broker's answers to the action host's requests.

void put_page(w::CataloguePage::Builder pg, const CataloguePage& p) {
  pg.setRevision(text(p.revision));
  auto entries = pg.initEntries(static_cast<unsigned>(p.entries.size()));
  for (unsigned i = 0; i < p.entries.size(); ++i) {
    entries[i].setProvider(text(p.entries[i].provider));
    entries[i].setApplication(text(p.entries[i].application));
    // Made anew for each entry, so an entry without an opening is written as none and does not
    // inherit the one before it.
    std::optional<std::string> op;
    if (p.entries[i].opening) op = to_json_text(*p.entries[i].opening);
    put_opt(entries[i].initOpening(), op);
  }
  auto provs = pg.initProviders(static_cast<unsigned>(p.providers.size()));
  for (unsigned i = 0; i < p.providers.size(); ++i) provs.set(i, text(p.providers[i]));
  pg.setCursor(text(p.cursor));
  pg.setLastPage(p.last_page);
  pg.setRestart(p.restart);
}

// The sequence lies outside the union, so the asker can match the answer to its request whether it
// brings a page or a refusal. A refusal travels as the JSON text of the ActionHostError.
void put_kind(BodyBuilder b, const CatalogueAnswer& a) {
  auto g = b.initCatalogueAnswer();
  g.setSequence(a.sequence);
  std::visit(Overloaded{
                 [&](const CataloguePage& p) { put_page(g.initPage(), p); },
                 [&](const ActionHostError& e) { g.setRefused(text(to_json_text(e))); },
             },
             a.result);
}

// Five possible results share one invocation id. Output and host errors are sent as JSON text, a
// plain failure as separate code and message, and a cancellation with an optional reason.
void put_kind(BodyBuilder b, const ActionAnswer& a) {
  auto g = b.initActionAnswer();
  put_id([&](auto d) { g.setInvocationId(d); }, a.invocation_id);
  std::visit(Overloaded{
                 [&](const ActionAdmitted&) { g.setAdmitted(); },
                 [&](const ActionFinished& f) { g.setFinished(text(to_json_text(f.output))); },
                 [&](const ActionFailed& f) {
                   auto fg = g.initFailed();
                   fg.setCode(text(f.code));
                   fg.setMessage(text(f.message));
                 },
                 [&](const ActionHostError& e) { g.setHostError(text(to_json_text(e))); },
                 [&](const ActionCancelled& c) { put_opt(g.initCancelled(), c.reason); },
             },
             a.result);
}

// Sent as the outcomeAnswer member although the type is OutcomeEvent. An empty state is a valid
// answer and arrives as an empty optional, not as an error.
void put_kind(BodyBuilder b, const OutcomeEvent& o) {
  auto g = b.initOutcomeAnswer();
  put_id([&](auto d) { g.setInvocationId(d); }, o.invocation_id);
  std::optional<std::string> st;
  if (o.state) st = to_json_text(*o.state);
  put_opt(g.initState(), st);
}

void put_kind(BodyBuilder b, const CancelAcknowledged& c) {
  put_id([&](auto d) { b.setCancelAck(d); }, c.invocation_id);
}

// The broker's side of a task run: the run handed over, and its answers.

void put_kind(BodyBuilder b, const TaskEnvelope& e) {
  auto g = b.initTaskRun();
  g.setVersion(e.version);
  g.setRunId(e.run_id);
  g.setId(text(e.id));
  g.setTitle(text(e.title));
  g.setLease(text(e.lease));
  g.setActionContext(text(e.action_context));
  g.setModelPlanning(e.model_planning);
}

void put_kind(BodyBuilder b, const TaskActionAnswer& a) {
  auto g = b.initTaskActionAnswer();
  g.setSequence(a.sequence);
  std::visit(Overloaded{
                 [&](const TaskAnswerError& e) { g.setError(text(e.text)); },
                 [&](const TaskRefused& r) { put_opt(g.initRefused(), r.text); },
                 [&](const InvocationState& s) { g.setState(text(to_json_text(s))); },
             },
             a.result);
}

void put_kind(BodyBuilder b, const TaskCancellationStatus& s) {
  auto g = b.initTaskCancellationStatus();
  g.setSequence(s.sequence);
  // An error takes precedence: when one is set, the cancelled flag is not sent, because both are
  // members of the same union.
  if (s.error) g.setError(text(*s.error));
  else g.setCancelled(s.cancelled);
}

// Every kind of body has its put_kind: one missing does not compile.
void put_body(BodyBuilder b, const FrameBody& body) {
  std::visit([&](const auto& kind) { put_kind(b, kind); }, body);
}

// ---- reading ----

std::string str(capnp::Text::Reader t) {
  std::string s(t.cStr(), t.size());
  if (!vesk::text::is_valid_utf8(s)) malformed("malformed frame: a text is not valid UTF-8");
  return s;
}

// which() gives back the tag as it was sent, even one the schema here does not list. Such a value
// matches no case and falls through to unknown_kind.
std::optional<std::string> get_opt(w::OptText::Reader r) {
  switch (r.which()) {
    case w::OptText::NONE: return std::nullopt;
    case w::OptText::SOME: return str(r.getSome());
  }
  unknown_kind("an optional text");
}

vesk::Uuid get_room(capnp::Data::Reader d) {
  // The length must be checked before the copy, which reads exactly 16 bytes whatever the sender
  // supplied. A field of 15 bytes is refused with "has 15 bytes, not 16".
  if (d.size() != 16) malformed("malformed frame: a room id has " + std::to_string(d.size()) + " bytes, not 16");
  std::array<uint8_t, 16> raw{};
  std::memcpy(raw.data(), d.begin(), 16);
  return vesk::Uuid(raw);
}

// The braces fix the order of evaluation from left to right, so when several fields are bad, the
// first one decides which error is reported.
Route get_route(w::Route::Reader r) { return Route{str(r.getApp()), get_opt(r.getRecord()), get_room(r.getRoom())}; }

// Passes the real length along with the bytes and leaves the verdict to invocation_from_bytes,
// whose error text becomes part of the message. Unlike a room id, no length is assumed here.
InvocationId get_id(capnp::Data::Reader d) {
  auto id = invocation_from_bytes(std::span<const uint8_t>(d.begin(), d.size()));
  if (!id) malformed("malformed frame: " + id.error().display());
  return *id;
}

Participant get_participant(w::Participant::Reader r) { return Participant{str(r.getId()), str(r.getKind())}; }

// Bridges the two error styles: the JSON helpers return a Result, while the walk reports failure
// by throwing. It takes the Result by value so that the content can be moved out.
template <class T>
T json_or_bad(vesk::Result<T> r) {
  if (!r) malformed("malformed frame: " + r.error().display());
  return std::move(r).value();
}

// The text passes the UTF-8 check in str first, then the parser. The name in what appears only in
// a parse error; a UTF-8 failure gives the general message.
vesk::json::Value get_json(capnp::Text::Reader t, std::string_view what) {
  auto v = vesk::json::parse(str(t));
  if (!v) malformed("malformed frame: read the " + std::string(what) + ": " + v.error().display());
  return std::move(v).value();
}

std::vector<std::string> get_texts(capnp::List<capnp::Text>::Reader l) {
  std::vector<std::string> out;
  out.reserve(l.size());
  for (auto t : l) out.push_back(str(t));
  return out;
}

// Mirrors put_record field by field. Every union is switched on its tag, and an unlisted one
// throws, so a record is either rebuilt in full or not returned at all.
ActivityRecord get_record(w::ActivityRecord::Reader r) {
  ActivityRecord out;
  auto t = r.getTarget();
  switch (t.which()) {
    case w::ActivityTarget::NONE: out.target = NoTarget{}; break;
    case w::ActivityTarget::ELEMENT: out.target = UiElement{str(t.getElement())}; break;
    case w::ActivityTarget::SPANS: {
      TextSpans s;
      s.text = str(t.getSpans().getText());
      for (auto item : t.getSpans().getItems())
        s.items.push_back(TextSpan{str(item.getText()), item.getStart(), item.getEnd()});
      out.target = std::move(s);
      break;
    }
    // Pairs are taken as they come: their order and duplicates are kept, and nothing here compares
    // a start with its end or with the length of the text.
    case w::ActivityTarget::OFFSETS: {
      TextOffsets s;
      s.text = str(t.getOffsets().getText());
      for (auto p : t.getOffsets().getPairs()) s.pairs.emplace_back(p.getStart(), p.getEnd());
      out.target = std::move(s);
      break;
    }
    case w::ActivityTarget::TEXTS: out.target = TextList{get_texts(t.getTexts())}; break;
    case w::ActivityTarget::ENTRIES: out.target = EntryList{get_texts(t.getEntries())}; break;
    case w::ActivityTarget::NUMBERS:
      out.target = NumberPair{t.getNumbers().getFirst(), t.getNumbers().getSecond(), get_opt(t.getNumbers().getText())};
      break;
    default: unknown_kind("an activity target");
  }
  auto s = r.getState();
  switch (s.which()) {
    case w::ActivityState::WAITING: out.state = ActivityWaiting{}; break;
    case w::ActivityState::RUNNING:
      out.state = ActivityRunning{get_json(s.getRunning().getProgress(), "progress"), str(s.getRunning().getMessage())};
      break;
    case w::ActivityState::DONE: out.state = ActivityDone{}; break;
    case w::ActivityState::FAILED:
      out.state = ActivityFailed{str(s.getFailed().getMessage()), get_opt(s.getFailed().getCode())};
      break;
    case w::ActivityState::CANCELLED: out.state = ActivityCancelled{get_opt(s.getCancelled())}; break;
    default: unknown_kind("an activity state");
  }
  out.actor_name = str(r.getActorName());
  out.actor_is_agent = r.getActorIsAgent();
  out.action_id = str(r.getActionId());
  out.action_label = str(r.getActionLabel());
  // No application leaves the optional empty, which is its state in a fresh record, so that case
  // has nothing to assign. The group below works the same way.
  switch (r.getApplication().which()) {
    case w::ActivityRecord::Application::NO_APPLICATION: break;
    case w::ActivityRecord::Application::APPLICATION: {
      auto a = r.getApplication().getApplication();
      out.application = IdLabel{str(a.getId()), str(a.getLabel())};
      break;
    }
    default: unknown_kind("an activity application");
  }
  auto res = r.getResource();
  // Filled by position in the order id, kind, label. The group below takes id, label, kind
  // instead; as all are strings, a swap would compile and go unnoticed.
  out.resource = ResourceLabel{str(res.getId()), str(res.getKind()), str(res.getLabel())};
  switch (r.getGroup().which()) {
    case w::ActivityRecord::Group::NO_GROUP: break;
    case w::ActivityRecord::Group::GROUP: {
      auto g = r.getGroup().getGroup();
      out.group = GroupLabel{str(g.getId()), str(g.getLabel()), str(g.getKind())};
      break;
    }
    default: unknown_kind("an activity group");
  }
  out.invocation_id = get_id(r.getInvocationId());
  out.report_number = r.getReportNumber();
  out.format = r.getFormat();
  return out;
}

// The counterpart of put_awareness. An activity body goes on into get_record, whose exceptions
// pass straight through, so one bad field in the record refuses the entire awareness.
Awareness get_awareness(w::Awareness::Reader r) {
  Awareness out;
  auto subj = r.getSubject();
  switch (subj.which()) {
    case w::AwarenessSubject::PATH: out.subject = AwarenessPath{get_texts(subj.getPath())}; break;
    case w::AwarenessSubject::WORKSPACE: out.subject = AwarenessWorkspace{str(subj.getWorkspace())}; break;
    case w::AwarenessSubject::RESOURCE: {
      auto g = subj.getResource();
      out.subject = ResourceRef{str(g.getApp()), str(g.getResourceId()), str(g.getResourceKind())};
      break;
    }
    default: unknown_kind("an awareness subject");
  }
  auto body = r.getBody();
  switch (body.which()) {
    case w::AwarenessBody::CURSOR_AT: out.body = CursorAt{body.getCursorAt()}; break;
    case w::AwarenessBody::SELECTION_RANGE:
      out.body = SelectionRange{body.getSelectionRange().getStart(), body.getSelectionRange().getEnd()};
      break;
    case w::AwarenessBody::JOINED: out.body = Joined{}; break;
    case w::AwarenessBody::ACTIVITY: out.body = Activity{get_record(body.getActivity())}; break;
    default: unknown_kind("an awareness body");
  }
  return out;
}

// Returns from inside each case. An unlisted tag leaves the switch and throws at the end, which is
// also why no return value is needed there.
ActionHostRequest get_host_request(w::ActionHostRequest::Reader r) {
  switch (r.which()) {
    case w::ActionHostRequest::CATALOGUE_REQUEST: {
      auto g = r.getCatalogueRequest();
      auto q = g.getQuery();
      CatalogueRequest out;
      out.query.cursor = str(q.getCursor());
      out.query.revision = get_opt(q.getRevision());
      out.query.text_filter = get_opt(q.getTextFilter());
      out.query.application_filter = get_opt(q.getApplicationFilter());
      out.query.resource_kind_filter = get_opt(q.getResourceKindFilter());
      out.query.max_permission_level = q.getMaxPermissionLevel();
      out.query.include_unavailable = q.getIncludeUnavailable();
      out.query.admitted_only = q.getAdmittedOnly();
      out.sequence = g.getSequence();
      return out;
    }
    case w::ActionHostRequest::ACTION_REQUEST: {
      auto g = r.getActionRequest();
      ActionRequest out;
      out.provider = str(g.getProvider());
      out.resource_id = str(g.getResourceId());
      out.action_id = str(g.getActionId());
      // Two outcomes are kept apart: no context leaves the field empty, while a context that is
      // present but does not parse refuses the frame. The input on the next line stays plain text
      // and is not parsed.
      if (auto ctx = get_opt(g.getContext())) out.context = json_or_bad(context_from_json_text(*ctx));
      out.input = get_opt(g.getInput());
      auto args = g.getArguments();
      switch (args.which()) {
        case w::ActionRequest::Arguments::NO_ARGUMENTS: out.arguments = NoArguments{}; break;
        case w::ActionRequest::Arguments::TEXT: out.arguments = str(args.getText()); break;
        case w::ActionRequest::Arguments::JSON: out.arguments = get_json(args.getJson(), "arguments"); break;
        default: unknown_kind("action arguments");
      }
      auto conf = g.getConfirmation();
      switch (conf.which()) {
        case w::ActionRequest::Confirmation::NOT_CONFIRMED: out.confirmation = NotConfirmed{}; break;
        case w::ActionRequest::Confirmation::CONFIRMED: out.confirmation = Confirmed{}; break;
        case w::ActionRequest::Confirmation::PHRASE:
          out.confirmation = ConfirmationPhrase{str(conf.getPhrase())};
          break;
        default: unknown_kind("a confirmation");
      }
      // The id is read last, so a request with both bad arguments and a bad id is reported for its
      // arguments.
      out.invocation_id = get_id(g.getInvocationId());
      return out;
    }
    case w::ActionHostRequest::OUTCOME_QUERY: return OutcomeQuery{get_id(r.getOutcomeQuery())};
    case w::ActionHostRequest::CANCEL_INVOCATION: return CancelInvocation{get_id(r.getCancelInvocation())};
  }
  unknown_kind("an action-host request");
}

// ---- the body, read: one function per kind that carries more than a value,
// in the order of put_kind ----

Hello get_hello(w::Hello::Reader h) {
  return Hello{h.getProtocolVersion(), get_participant(h.getParticipant()), h.getMaxFrameBytes()};
}

JoinAnswer get_join_answer(w::JoinAnswer::Reader j) {
  // Starts as a joined answer, with the refusal empty. Only the refused tag adds a reason, so the
  // joined case has nothing to do.
  JoinAnswer out{get_route(j.getRoute()), std::nullopt};
  switch (j.which()) {
    case w::JoinAnswer::JOINED: break;
    case w::JoinAnswer::REFUSED: out.refused = str(j.getRefused()); break;
    default: unknown_kind("a join answer");
  }
  return out;
}

DocumentData get_document_data(w::DocumentData::Reader d) {
  auto bytes = d.getBytes();
  // Copies the bytes out, because the reader's view ends with the aligned buffer in decode_frame.
  // They are raw data, so no UTF-8 check applies.
  return DocumentData{d.getForm(), Bytes(bytes.begin(), bytes.end())};
}

// Turns the union back into a kind and a text. Started has no text to read, so an empty one is
// filled in.
TaskStatus get_task_status(w::TaskStatus::Reader t) {
  TaskStatus out;
  auto st = t.getStatus();
  switch (st.which()) {
    case w::TaskStatus::Status::STARTED: out.status = {TaskRunStatus::Kind::Started, ""}; break;
    case w::TaskStatus::Status::PROGRESS: out.status = {TaskRunStatus::Kind::Progress, str(st.getProgress())}; break;
    case w::TaskStatus::Status::COMPLETED: out.status = {TaskRunStatus::Kind::Completed, str(st.getCompleted())}; break;
    case w::TaskStatus::Status::FAILED: out.status = {TaskRunStatus::Kind::Failed, str(st.getFailed())}; break;
    case w::TaskStatus::Status::CANCELLED: out.status = {TaskRunStatus::Kind::Cancelled, str(st.getCancelled())}; break;
    default: unknown_kind("a task status");
  }
  out.lease = str(t.getLease());
  out.run_id = t.getRunId();
  return out;
}

TaskActionRequest get_task_action_request(w::TaskActionRequest::Reader t) {
  TaskActionRequest out;
  out.lease = str(t.getLease());
  out.resource_id = str(t.getResourceId());
  out.action_id = str(t.getActionId());
  out.arguments = get_json(t.getArguments(), "arguments");
  out.sequence = t.getSequence();
  out.invocation_id = get_id(t.getInvocationId());
  out.run_id = t.getRunId();
  out.provider = t.getProvider();
  return out;
}

TaskCancellationQuery get_task_cancellation_query(w::TaskCancellationQuery::Reader t) {
  return TaskCancellationQuery{str(t.getLease()), t.getSequence(), t.getRunId()};
}

// An entry's opening is optional JSON text, handled like the context of an action request: absent
// is accepted, unreadable refuses the whole page and with it the frame.
CataloguePage get_page(w::CataloguePage::Reader p) {
  CataloguePage page;
  page.revision = str(p.getRevision());
  for (auto e : p.getEntries()) {
    CatalogueEntry entry{str(e.getProvider()), str(e.getApplication()), std::nullopt};
    if (auto op = get_opt(e.getOpening())) entry.opening = json_or_bad(opening_from_json_text(*op));
    page.entries.push_back(std::move(entry));
  }
  page.providers = get_texts(p.getProviders());
  page.cursor = str(p.getCursor());
  page.last_page = p.getLastPage();
  page.restart = p.getRestart();
  return page;
}

CatalogueAnswer get_catalogue_answer(w::CatalogueAnswer::Reader a) {
  CatalogueAnswer out;
  out.sequence = a.getSequence();
  switch (a.which()) {
    case w::CatalogueAnswer::PAGE: out.result = get_page(a.getPage()); break;
    case w::CatalogueAnswer::REFUSED: out.result = json_or_bad(host_error_from_json_text(str(a.getRefused()))); break;
    default: unknown_kind("a catalogue answer");
  }
  return out;
}

// Reads the id before the result. Each JSON result has a parser of its own, so output that is
// valid JSON but that output_from_json_text rejects still counts as malformed.
ActionAnswer get_action_answer(w::ActionAnswer::Reader a) {
  ActionAnswer out;
  out.invocation_id = get_id(a.getInvocationId());
  switch (a.which()) {
    case w::ActionAnswer::ADMITTED: out.result = ActionAdmitted{}; break;
    case w::ActionAnswer::FINISHED:
      out.result = ActionFinished{json_or_bad(output_from_json_text(str(a.getFinished())))};
      break;
    case w::ActionAnswer::FAILED:
      out.result = ActionFailed{str(a.getFailed().getCode()), str(a.getFailed().getMessage())};
      break;
    case w::ActionAnswer::HOST_ERROR: out.result = json_or_bad(host_error_from_json_text(str(a.getHostError()))); break;
    case w::ActionAnswer::CANCELLED: out.result = ActionCancelled{get_opt(a.getCancelled())}; break;
    default: unknown_kind("an action answer");
  }
  return out;
}

OutcomeEvent get_outcome(w::OutcomeAnswer::Reader o) {
  OutcomeEvent out;
  out.invocation_id = get_id(o.getInvocationId());
  if (auto st = get_opt(o.getState())) out.state = json_or_bad(state_from_json_text(*st));
  return out;
}

// Built by position: version, run id, then four strings in a row and the planning flag. Reordering
// the strings in TaskEnvelope would still compile but would mix up their values here.
TaskEnvelope get_task_run(w::TaskEnvelope::Reader e) {
  return TaskEnvelope{e.getVersion(),      e.getRunId(),      str(e.getId()),
                      str(e.getTitle()),   str(e.getLease()), str(e.getActionContext()),
                      e.getModelPlanning()};
}

TaskActionAnswer get_task_action_answer(w::TaskActionAnswer::Reader a) {
  TaskActionAnswer out;
  out.sequence = a.getSequence();
  switch (a.which()) {
    case w::TaskActionAnswer::ERROR: out.result = TaskAnswerError{str(a.getError())}; break;
    case w::TaskActionAnswer::REFUSED: out.result = TaskRefused{get_opt(a.getRefused())}; break;
    case w::TaskActionAnswer::STATE: out.result = json_or_bad(state_from_json_text(str(a.getState()))); break;
    default: unknown_kind("a task action answer");
  }
  return out;
}

// Only the member that was sent is set; the other field keeps the value TaskCancellationStatus
// gives it by default. A receiver should look at error before it reads cancelled.
TaskCancellationStatus get_task_cancellation_status(w::TaskCancellationStatus::Reader s) {
  TaskCancellationStatus out;
  out.sequence = s.getSequence();
  switch (s.which()) {
    case w::TaskCancellationStatus::ERROR: out.error = str(s.getError()); break;
    case w::TaskCancellationStatus::CANCELLED: out.cancelled = s.getCancelled(); break;
    default: unknown_kind("a task cancellation status");
  }
  return out;
}

// The tag-to-type table for the whole body, the reverse of the put_kind overloads. A kind added to
// FrameBody compiles without a case here, yet its frames would be refused as unknown, so the two
// have to be extended together.
FrameBody get_body(w::Frame::Body::Reader b) {
  using B = w::Frame::Body;
  switch (b.which()) {
    case B::HELLO: return get_hello(b.getHello());
    case B::ERROR: return BrokerError{str(b.getError())};
    case B::JOIN_ROUTE: return JoinRoute{get_route(b.getJoinRoute())};
    case B::JOIN_ANSWER: return get_join_answer(b.getJoinAnswer());
    case B::DOCUMENT_DATA: return get_document_data(b.getDocumentData());
    case B::REQUEST_DOCUMENT: return RequestDocument{};
    case B::AWARENESS: return get_awareness(b.getAwareness());
    case B::ACTION_HOST_REQUEST: return get_host_request(b.getActionHostRequest());
    case B::TASK_STATUS: return get_task_status(b.getTaskStatus());
    case B::TASK_ACTION_REQUEST: return get_task_action_request(b.getTaskActionRequest());
    case B::TASK_CANCELLATION_QUERY: return get_task_cancellation_query(b.getTaskCancellationQuery());
    case B::CATALOGUE_ANSWER: return get_catalogue_answer(b.getCatalogueAnswer());
    case B::ACTION_ANSWER: return get_action_answer(b.getActionAnswer());
    case B::OUTCOME_ANSWER: return get_outcome(b.getOutcomeAnswer());
    case B::CANCEL_ACK: return CancelAcknowledged{get_id(b.getCancelAck())};
    case B::TASK_RUN: return get_task_run(b.getTaskRun());
    case B::TASK_ACTION_ANSWER: return get_task_action_answer(b.getTaskActionAnswer());
    case B::TASK_CANCELLATION_STATUS: return get_task_cancellation_status(b.getTaskCancellationStatus());
  }
  unknown_kind("the frame body");
}

// Route, origin and target are read before the body, so an error in the envelope is reported ahead
// of one in the content. A broker origin leaves out.origin empty, matching how encode_frame writes
// an empty origin.
WireFrame get_frame(w::Frame::Reader f) {
  WireFrame out;
  out.route = get_route(f.getRoute());
  switch (f.getOrigin().which()) {
    case w::Frame::Origin::BROKER: break;
    case w::Frame::Origin::PARTICIPANT: out.origin = get_participant(f.getOrigin().getParticipant()); break;
    default: unknown_kind("the frame origin");
  }
  switch (f.getTarget().which()) {
    case w::Frame::Target::ROOM: out.target = ToRoom{}; break;
    case w::Frame::Target::ROUTE: out.target = get_route(f.getTarget().getRoute()); break;
    case w::Frame::Target::BROKER: out.target = ToBroker{}; break;
    default: unknown_kind("the frame target");
  }
  out.body = get_body(f.getBody());
  return out;
}

// Puts the bytes together one at a time, lowest first, so it works at any alignment and on any
// host byte order: 02 01 00 00 gives 2 + 1 * 256 = 258. The caller must have made sure that four
// bytes are there.
uint32_t read_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

FrameError route_mismatch(std::string_view detail) {
  return FrameError{FrameErrorKind::RouteMismatch, "route mismatch: " + std::string(detail)};
}

// Only builds the error; the comparison is up to the caller. The sizes are 64-bit because a prefix
// can announce more than 32 bits can hold.
FrameError frame_too_large(uint64_t actual, uint64_t max) {
  return FrameError{FrameErrorKind::TooLarge,
                    "frame too large: " + std::to_string(actual) + " bytes, at most " + std::to_string(max)};
}

// The names follow the wire's union members where these differ from the C++ types: OutcomeEvent
// gives "OutcomeAnswer" and TaskEnvelope gives "TaskRun". For an action-host request the inner
// request is named. The views point at string literals, so they stay valid indefinitely.
std::string_view body_kind_name(const FrameBody& body) {
  return std::visit(Overloaded{
                        [](const Hello&) -> std::string_view { return "Hello"; },
                        [](const BrokerError&) -> std::string_view { return "Error"; },
                        [](const JoinRoute&) -> std::string_view { return "JoinRoute"; },
                        [](const JoinAnswer&) -> std::string_view { return "JoinAnswer"; },
                        [](const DocumentData&) -> std::string_view { return "DocumentData"; },
                        [](const RequestDocument&) -> std::string_view { return "RequestDocument"; },
                        [](const Awareness&) -> std::string_view { return "Awareness"; },
                        [](const ActionHostRequest& r) -> std::string_view {
                          return std::visit(
                              Overloaded{
                                  [](const CatalogueRequest&) -> std::string_view { return "CatalogueRequest"; },
                                  [](const ActionRequest&) -> std::string_view { return "ActionRequest"; },
                                  [](const OutcomeQuery&) -> std::string_view { return "OutcomeQuery"; },
                                  [](const CancelInvocation&) -> std::string_view { return "CancelInvocation"; },
                              },
                              r);
                        },
                        [](const TaskStatus&) -> std::string_view { return "TaskStatus"; },
                        [](const TaskActionRequest&) -> std::string_view { return "TaskActionRequest"; },
                        [](const TaskCancellationQuery&) -> std::string_view { return "TaskCancellationQuery"; },
                        [](const CatalogueAnswer&) -> std::string_view { return "CatalogueAnswer"; },
                        [](const ActionAnswer&) -> std::string_view { return "ActionAnswer"; },
                        [](const OutcomeEvent&) -> std::string_view { return "OutcomeAnswer"; },
                        [](const CancelAcknowledged&) -> std::string_view { return "CancelAck"; },
                        [](const TaskEnvelope&) -> std::string_view { return "TaskRun"; },
                        [](const TaskActionAnswer&) -> std::string_view { return "TaskActionAnswer"; },
                        [](const TaskCancellationStatus&) -> std::string_view { return "TaskCancellationStatus"; },
                    },
                    body);
}

// Lists the kinds that only a broker may send. The codec does not consult it: decode_frame returns
// such a body whatever the origin says, so applying the rule is up to the caller. A new
// broker-only kind must be added by hand, since anything not listed counts as false without a
// compile error.
bool is_broker_only(const FrameBody& body) {
  return std::holds_alternative<BrokerError>(body) || std::holds_alternative<JoinAnswer>(body) ||
         std::holds_alternative<CatalogueAnswer>(body) || std::holds_alternative<ActionAnswer>(body) ||
         std::holds_alternative<OutcomeEvent>(body) || std::holds_alternative<CancelAcknowledged>(body) ||
         std::holds_alternative<TaskEnvelope>(body) || std::holds_alternative<TaskActionAnswer>(body) ||
         std::holds_alternative<TaskCancellationStatus>(body);
}

vesk::Result<Bytes, FrameError> encode_frame(const WireFrame& frame, size_t max_bytes) {
  // The builder adds segments as the message grows, so one frame may hold several. That is why the
  // prefix is a table of sizes and not a single length.
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<w::Frame>();
  put_route(root.initRoute(), frame.route);
  if (frame.origin) put_participant(root.getOrigin().initParticipant(), *frame.origin);
  else root.getOrigin().setBroker();
  std::visit(Overloaded{
                 [&](const ToRoom&) { root.getTarget().setRoom(); },
                 [&](const Route& r) { put_route(root.getTarget().initRoute(), r); },
                 [&](const ToBroker&) { root.getTarget().setBroker(); },
             },
             frame.target);
  put_body(root.initBody(), frame.body);
  // Measured before flattening, so a frame over the limit costs no second buffer. The size
  // includes the segment table, the same total that frame_size_from_prefix works out. The division
  // rounds down: with a limit of 1001 bytes, 125 words pass and 126 words, 1008 bytes, are
  // refused.
  size_t words = capnp::computeSerializedSizeInWords(message);
  if (words > max_bytes / sizeof(capnp::word)) return frame_too_large(uint64_t{words} * 8, max_bytes);
  // Puts the segment table and all segments into one contiguous block, the layout the reading side
  // expects.
  kj::Array<capnp::word> flat = capnp::messageToFlatArray(message);
  auto bytes = flat.asBytes();
  return Bytes(bytes.begin(), bytes.end());
}

// Works out the full length of a frame, segment table included, from its first bytes. An empty
// optional means more bytes are needed, and an error means no further bytes can help. For 00 00 00
// 00 05 00 00 00 there is one segment of 5 words, so the result is 8 + 5 * 8 = 48. A returned size
// is at least 16 and a multiple of 8.
vesk::Result<std::optional<size_t>, FrameError> frame_size_from_prefix(std::span<const uint8_t> prefix,
                                                                       size_t max_bytes) {
  if (prefix.size() < 4) return std::optional<size_t>{};
  uint32_t count_minus_one = read_u32(prefix.data());
  // Tested on the raw value before anything waits for the table, so an absurd count fails after
  // four bytes. The additions of one are done in 64 bits because the largest 32-bit value would
  // wrap to zero.
  if (count_minus_one >= kMaxSegments)
    return FrameError{FrameErrorKind::Malformed, "malformed frame: the prefix announces " +
                                                     std::to_string(uint64_t{count_minus_one} + 1) +
                                                     " segments, at most " + std::to_string(kMaxSegments)};
  uint64_t count = uint64_t{count_minus_one} + 1;
  // The table holds count + 1 numbers of four bytes, rounded up to whole words: one segment gives
  // 8 bytes, two give 12 padded to 16, three give exactly 16.
  uint64_t table_bytes = ((count + 2) / 2) * 8;  // the u32s, padded to a whole word
  // Asks for the sizes but not for the padding behind them: with two segments, 12 bytes are enough
  // although the table takes 16.
  if (prefix.size() < 4 + 4 * count) return std::optional<size_t>{};
  uint64_t total = table_bytes;
  // Segment sizes are counted in words of 8 bytes. At most 512 of them, each below 2^32, stay
  // under 2^44 bytes, so the 64-bit sum cannot overflow.
  for (uint64_t i = 0; i < count; ++i) total += uint64_t{read_u32(prefix.data() + 4 + 4 * i)} * 8;
  if (total > max_bytes) return frame_too_large(total, max_bytes);
  if (total == table_bytes)
    return FrameError{FrameErrorKind::Malformed, "malformed frame: the prefix announces no content"};
  return std::optional<size_t>{static_cast<size_t>(total)};
}

// Takes exactly one frame, with nothing missing and nothing after it. The cheap length checks come
// first and the message is walked only once they agree, so each kind of damage gets its own error.
// The returned frame owns its data and does not refer to the input.
vesk::Result<WireFrame, FrameError> decode_frame(std::span<const uint8_t> bytes, size_t max_bytes) {
  if (bytes.size() > max_bytes) return frame_too_large(bytes.size(), max_bytes);
  // Eight bytes is the smallest segment table there is, that of a single segment.
  if (bytes.size() < 8)
    return FrameError{FrameErrorKind::MissingPrefix,
                      "missing frame prefix: " + std::to_string(bytes.size()) + " bytes, no whole segment table"};
  auto size = frame_size_from_prefix(bytes, max_bytes);
  if (!size) return std::move(size).error();
  if (!*size) return FrameError{FrameErrorKind::MissingPrefix, "missing frame prefix: the segment table is cut off"};
  if (bytes.size() < **size)
    return FrameError{FrameErrorKind::Truncated,
                      "truncated frame: " + std::to_string(bytes.size()) + " bytes of " + std::to_string(**size)};
  if (bytes.size() > **size)
    return FrameError{FrameErrorKind::Malformed,
                      "malformed frame: " + std::to_string(bytes.size() - **size) + " bytes after its end"};
  // Cap'n Proto reads words in place: copy into aligned storage.
  size_t words = bytes.size() / sizeof(capnp::word);
  kj::Array<capnp::word> aligned = kj::heapArray<capnp::word>(words);
  std::memcpy(aligned.begin(), bytes.data(), bytes.size());
  // The limits bound the work the reader will do; crossing either one raises a kj::Exception,
  // reported below as Malformed. A frame of 1024 bytes has 128 words and may be traversed for 128
  // * 4 + 64 = 576.
  capnp::ReaderOptions options;
  // A sound frame is read once; aliasing pointers cannot make it cost more
  // than a small multiple of its size.
  options.traversalLimitInWords = words * 4 + 64;
  // Limits how deeply structs and lists may nest. encode_frame has no such limit, so a schema
  // change that nests deeper than this would produce frames that encode but do not decode.
  options.nestingLimit = 16;
  try {
    // The reader points into aligned rather than copying it, so the array has to outlive the walk.
    // get_frame copies out everything it keeps.
    capnp::FlatArrayMessageReader reader(aligned.asPtr(), options);
    return get_frame(reader.getRoot<w::Frame>());
  } catch (const Bad& bad) {
    return FrameError{bad.kind, bad.message};
  } catch (const kj::Exception& e) {
    return FrameError{FrameErrorKind::Malformed,
                      "malformed frame: " + vesk::text::escape_controls(std::string(e.getDescription().cStr()))};
  }
}

namespace {

// A frame of this size or more, when nothing but the start of what follows
// is buffered after it, leaves the reader in the buffer it was read into, and
// the room it took goes with it; a frame's room has this much more for a read
// of what follows.
constexpr size_t kReaderRoom = size_t{64} << 10;
// Room past this is given back once everything buffered has been read.
constexpr size_t kKeptRoom = size_t{1} << 20;

}  // namespace

// Adds received bytes behind what is not yet read; they may end anywhere, even within a prefix.
// Call next until it gives no frame, then append again.
void FrameReader::append(std::span<const uint8_t> bytes) {
  // Moves the unread bytes to the front only when at least half of the buffer has been read, so no
  // more bytes are moved than were already consumed. With 600 of 1000 read, 400 are moved; with
  // 400 read, nothing is. Doing this first can also free enough room to make growing unnecessary.
  if (pos_ > 0 && pos_ * 2 >= buf_.size()) drop_read();
  if (buf_.size() + bytes.size() > buf_.capacity()) make_room(bytes.size());
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

// Called when the new bytes do not fit the capacity. It starts from doubling, then looks for the
// first frame that is not yet whole to see whether a smaller size will do.
void FrameReader::make_room(size_t more) {
  // The first part is the least that holds the new bytes. The cap applied further down must never
  // go below it.
  size_t want = std::max(buf_.size() + more, buf_.capacity() * 2);
  // The frame being read, past the whole ones before it, grows its room by
  // doubling as its bytes come, but never past its end (and a read of what
  // follows): a large frame does not end in up to twice its size. Nothing is
  // kept ahead of the bytes, so a peer that names a large frame and sends
  // little of it is given little room.
  for (size_t at = pos_;;) {
    std::span<const uint8_t> rest(buf_.data() + at, buf_.size() - at);
    auto size = frame_size_from_prefix(rest, max_);
    // Without a readable size there is nothing to cap, so plain doubling stands. A bad prefix is
    // not reported here; next meets the same bytes and returns the error.
    if (!size || !*size) break;
    // Steps over frames that are already whole. An announced size is never zero, so every pass
    // moves forward and the loop ends.
    if (**size <= rest.size()) {
      at += **size;
      continue;
    }
    // The number of bytes in whole, unread frames ahead of the incomplete one. They stay in the
    // buffer and have to be counted in the room.
    const size_t from = at - pos_;
    // Behind many frames of a burst not yet read, the buffer doubles as
    // before: capped at a small frame's end, each read would copy it all.
    if (from > **size) break;
    // From here the unread bytes start at index zero, so the room is counted without those already
    // read; at is out of date and the loop must end. For example, with 8 MiB held in 8 MiB of
    // capacity and a 10 MiB frame under way, doubling would give 16 MiB, while the cap gives 10
    // MiB plus 64 KiB.
    drop_read();
    want = std::max(buf_.size() + more, std::min(want, from + **size + kReaderRoom));
    break;
  }
  buf_.reserve(want);
}

// Moves the unread bytes to the front and resets pos_. The capacity is unchanged, but spans into
// the buffer no longer show the bytes they did before.
void FrameReader::drop_read() {
  if (pos_ == 0) return;
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
  pos_ = 0;
}

// Gives the next whole frame, an empty optional when more bytes are needed, or an error. It checks
// only the prefix; the content is left to decode_frame. After an error pos_ has not moved, so
// further calls return the same error: the reader does not search for a later frame.
vesk::Result<std::optional<Bytes>, FrameError> FrameReader::next() {
  std::span<const uint8_t> rest(buf_.data() + pos_, buf_.size() - pos_);
  auto size = frame_size_from_prefix(rest, max_);
  if (!size) return std::move(size).error();
  if (!*size || rest.size() < **size) return std::optional<Bytes>{};
  const size_t n = **size;
  // Needs both a large frame and little behind it, since the bytes that follow are copied to a new
  // buffer. With a frame of 100000 bytes and 500 after it, only the 500 are copied.
  if (n >= kReaderRoom && rest.size() - n <= kReaderRoom) {
    // A large frame is handed over in the buffer that holds it, not copied
    // out of a buffer that would keep its room; what follows it stays.
    drop_read();
    Bytes after(buf_.begin() + static_cast<std::ptrdiff_t>(n), buf_.end());
    // Swaps the remainder in as the new buffer and takes the old one out without copying. pos_ is
    // already zero, which is right for the new buffer too. The resize then cuts the following
    // bytes off the frame.
    Bytes frame = std::exchange(buf_, std::move(after));
    frame.resize(n);
    return std::optional<Bytes>{std::move(frame)};
  }
  // Small frames, and large ones with much behind them, are copied out. The buffer stays and only
  // pos_ advances, so a burst of small frames does not shift the rest each time.
  Bytes frame(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
  pos_ += n;
  // Once everything is read the buffer starts over at no cost, as there is nothing to move.
  // Ordinary room is kept for the next read, and only a capacity above 1 MiB is released.
  if (pos_ == buf_.size()) {
    if (buf_.capacity() > kKeptRoom) buf_ = Bytes();
    buf_.clear();
    pos_ = 0;
  }
  return std::optional<Bytes>{std::move(frame)};
}

// Tells whether the stream may end here: nothing left means it stopped between two frames. Call it
// after next has given no frame, because any bytes still held, even a whole frame, are reported as
// an error.
std::optional<FrameError> FrameReader::at_end() const {
  size_t left = buf_.size() - pos_;
  if (left == 0) return std::nullopt;
  std::span<const uint8_t> rest(buf_.data() + pos_, left);
  auto size = frame_size_from_prefix(rest, max_);
  // A prefix that is itself bad is reported as such rather than as a cut-off frame.
  if (!size) return std::move(size).error();
  if (!*size) return FrameError{FrameErrorKind::MissingPrefix, "missing frame prefix: the stream ended inside it"};
  return FrameError{FrameErrorKind::Truncated, "truncated frame: the stream ended after " + std::to_string(left) +
                                                   " of " + std::to_string(**size) + " bytes"};
}

}  // namespace vesk_collab
