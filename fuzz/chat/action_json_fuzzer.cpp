// A chat action payload from a peer or a model: read, written again and read
// back the same, shown as debug text. A SetAgentWork is applied to a small
// chat document whose message holds a record in the older layout, then
// applied again after a commit: the second time must write nothing. The same
// bytes also go through the readers of the two texts the document keeps as
// JSON, a resource reference and a work record, and through the plain reader
// of a SendMessage, which must take only what the general reader reads the
// same, ending where it ends.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "apps/chat/action.hpp"
#include "apps/chat/layout.hpp"
#include "apps/chat/plain_json.hpp"
#include "apps/chat/work_store.hpp"
#include "runtime/base/json.hpp"
#include "runtime/crdt/document.hpp"

namespace {

void must(bool ok) {
  if (!ok) std::abort();
}

// Channel "c1" with messages "m0" (no record) and "m1" (an older record
// whose trace has an eight-digit entry, and an empty text).
crdt::Bytes fixture() {
  crdt::Document d;
  d.set_actor(crdt::ActorId("fixture"));
  auto channels = d.put_object(crdt::ROOT, "channels", crdt::ObjType::Map);
  must(channels.has_value());
  must(d.put_object(*channels, "c1", crdt::ObjType::Map).has_value());
  auto messages = d.put_object(crdt::ROOT, "messages", crdt::ObjType::Map);
  must(messages.has_value());
  auto list = d.put_object(*messages, "c1", crdt::ObjType::List);
  must(list.has_value());
  auto m0 = d.insert_object(*list, 0, crdt::ObjType::Map);
  must(m0.has_value());
  must(d.put(*m0, "id", std::string("m0")).has_value());
  auto m1 = d.insert_object(*list, 1, crdt::ObjType::Map);
  must(m1.has_value());
  must(d.put(*m1, "id", std::string("m1")).has_value());
  must(d.put_object(*m1, "text", crdt::ObjType::Text).has_value());
  auto work = d.put_object(*m1, "work", crdt::ObjType::Map);
  must(work.has_value());
  auto state = d.put_object(*work, "state", crdt::ObjType::Map);
  must(state.has_value());
  must(d.put(*state, "kind", std::string("waiting")).has_value());
  must(d.put(*state, "app", std::string("photos")).has_value());
  must(d.put(*work, "since", int64_t{3}).has_value());
  auto trace = d.put_object(*work, "trace", crdt::ObjType::Map);
  must(trace.has_value());
  auto entry = d.put_object(*trace, "00000001", crdt::ObjType::Map);
  must(entry.has_value());
  must(d.put(*entry, "present", true).has_value());
  must(d.put(*entry, "sequence", int64_t{1}).has_value());
  must(d.put(*entry, "resource", std::string("chat.channel:c1")).has_value());
  must(d.put(*entry, "label", std::string("post")).has_value());
  must(d.put(*entry, "outcome", std::string("refused")).has_value());
  must(d.put(*entry, "why", std::string("no")).has_value());
  d.commit();
  return d.save();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const crdt::Bytes saved = fixture();
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto ref = chat::ResourceRef::deserialize(text)) {
    auto again = chat::ResourceRef::deserialize(ref->serialize());
    if (!again || !(*again == *ref)) std::abort();
  }
  if (auto work = chat::AgentWork::deserialize(text)) {
    auto again = chat::AgentWork::deserialize(work->serialize());
    if (!again || !(*again == *work)) std::abort();
  }

  if (auto plain = chat::read_plain_send_message(text, 0)) {
    vesk::json::Reader r(text);
    auto general = chat::ChatAction::read(r);
    if (!general || !(*general == chat::ChatAction{plain->message}) || r.offset() != plain->end) std::abort();
  }

  auto action = chat::ChatAction::deserialize(std::span<const uint8_t>(data, size));
  if (!action) return 0;
  std::string json = action->serialize();
  auto again = chat::ChatAction::deserialize(json);
  if (!again || !(*again == *action) || again->serialize() != json) std::abort();
  (void)action->debug_text();
  if (action->query_flag()) std::abort();

  const auto* set = action->get<chat::ChatAction::SetAgentWork>();
  if (!set) return 0;
  auto doc = crdt::Document::load(saved);
  if (!doc) std::abort();
  doc->set_actor(crdt::ActorId("agent"));
  // The engine refuses nothing here: the document is the fixture's, and its
  // transaction is open.
  if (!chat::apply_set_agent_work(*doc, set->channel, set->msg, set->work, set->say)) std::abort();
  doc->commit();
  auto twice = chat::apply_set_agent_work(*doc, set->channel, set->msg, set->work, set->say);
  if (!twice || *twice || doc->pending_ops() != 0) std::abort();
  auto message = chat::find_message(*doc, set->channel, set->msg);
  if (message && !chat::read_message_work(*doc, *message)) std::abort();
  auto reloaded = crdt::Document::load(doc->save());
  if (!reloaded || reloaded->heads() != doc->heads()) std::abort();
  return 0;
}
