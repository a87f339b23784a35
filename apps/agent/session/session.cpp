#include "apps/agent/session/session.hpp"

#include "apps/agent/session/messages.hpp"
#include "runtime/base/log.hpp"
#include "runtime/model/provider_config.hpp"

namespace vesk_agent {

namespace {

constexpr std::string_view kTarget = "vesk_agent::session";

// The model route as the configuration on disk gives it now. With --no-model
// no model is asked, so a configuration that is simply not there is nothing
// to warn about; one that is there but does not read still is.
std::optional<ModelRoute> route_at_start(bool use_model) {
  if (use_model) return load_model_route();
  return route_from_config(agent_provider_config::ProviderConfig::load(agent_provider_config::IfAbsent::Quiet));
}

}  // namespace

Replica* Session::peer(const std::string& short_name) {
  auto it = peers_.find(short_name);
  return it == peers_.end() ? nullptr : &it->second;
}

BrokerLink Session::broker_link() {
  return BrokerLink{room_, catalogue_, options_.pace, [this](vesk::Duration d) { return pause(d); },
                    document_event_handler()};
}

vesk::Result<StepOutcome> Session::run_brokered_step(const std::string& qualified_id, const ActionOffer& offer,
                                                     const vesk::json::Value& arguments,
                                                     const vesk_actions::ConfirmationPolicy& confirmation) {
  BrokerLink link = broker_link();
  return vesk_agent::run_brokered_step(link, qualified_id, offer, arguments, confirmation);
}

vesk::Result<ObservedOutcome> Session::await_outcome(const vesk_actions::InvocationId& invocation) {
  BrokerLink link = broker_link();
  return vesk_agent::await_outcome(link, invocation);
}

vesk::Result<bool> Session::cancel_invocation(const vesk_actions::InvocationId& invocation) {
  BrokerLink link = broker_link();
  return vesk_agent::cancel_invocation(link, invocation);
}

vesk::Result<Session> Session::join(AgentOptions options) {
  // 1. Connect.
  vesk::Result<Room> room =
      options.endpoint ? start_typed_client(*options.endpoint, options.app, options.workspace, options.record,
                                            options.name, options.identity, options.client)
                       : connect_broker(options.app, options.workspace, options.record, options.name, options.client);
  if (!room) return std::move(room).error();

  // 2. Join the whole room. A join the broker refuses (or never answers) would
  // otherwise surface only later as "no participant answered", or never with
  // a document wait of zero.
  if (auto st = room->manager().join_route(Route::whole_room(options.workspace)); !st)
    return std::move(st).error().context("join the room " + options.workspace.to_string());

  // 3. Ask for the document; 4. announce the agent.
  room->request_document();
  room->send(messages::joined(options.workspace));

  vesk::log::info(kTarget, "joined the room; waiting for the document",
                  {{"transport", options.endpoint ? "typed-endpoint" : "VESK_SVC_COLLAB_FD"},
                   {"app", options.app},
                   {"room", options.workspace.to_string()},
                   vesk::log::Field::dbg("record", options.record),
                   {"name", options.name}});

  // 6. The model client.
  ModelClient model;
  model.route = route_at_start(options.use_model);
  model.timeout = options.model_timeout;
  model.live = model.route.has_value() && options.use_model;

  // 7. What chooses.
  bool available = model_available(model);
  // A model that is configured but cannot be used is switched off with one
  // line saying why (the reasons name a variable or a path, never a key).
  if (model.live && !available) {
    vesk::Status why = vesk_model_gateway::check_route(*model.route);
    vesk::log::warn(kTarget, "the configured model cannot be used, so it is switched off",
                    {{"profile", model.route->profile_id},
                     {"reason", why ? std::string("the model gateway does not take it") : why.error().display()}});
  }
  std::optional<std::string> model_id;
  if (auto second = route_at_start(options.use_model)) model_id = second->model.id;
  vesk::log::info(kTarget,
                  std::string("action choice: ") + (available ? "a model chooses from the app's exported actions"
                                                              : "no model available; the keyword vocabulary chooses"),
                  {{"live", available},
                   vesk::log::Field::dbg("model", model_id),
                   {"timeout_ms", vesk::whole_millis(options.model_timeout)}});

  // 8. Assemble.
  Session session(std::move(options), std::move(room).value());
  session.model_ = std::move(model);
  session.last_document_request_ = vesk::clock().now();
  return session;
}

}  // namespace vesk_agent
