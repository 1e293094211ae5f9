// The route groups of the sandbox, one file each, registered by sandbox.cpp in this order.
// Every group reads and changes the one Store under its lock and audits what it changes.
#pragma once

#include <string>

#include "sandbox/router.h"
#include "sandbox/store.h"
#include "sandbox/store_routes.h"

namespace vantrel::sandbox {

void add_auth_routes(StoreRoutes& r);        // sign-in flows, /api/me, needs and chats
void add_status_routes(StoreRoutes& r);      // health, breakers, kill switches
void add_agent_routes(StoreRoutes& r);       // agents, blueprints, lifecycle, runtime
void add_bundle_routes(StoreRoutes& r);      // agent bundles: export, plan, apply
void add_eval_routes(StoreRoutes& r);        // eval datasets, runs, jobs, replays
void add_ticket_routes(StoreRoutes& r);      // tickets, comments, triggers, hooks
void add_catalogue_routes(StoreRoutes& r);   // providers, models, guardrails, secrets, budgets
void add_connector_routes(StoreRoutes& r);   // integrations, MCP servers, channels
void add_search_routes(StoreRoutes& r);      // knowledge and recall search
void add_policy_routes(StoreRoutes& r);      // policies, analysis, validation
void add_tenant_routes(StoreRoutes& r);      // tenants and solutions
void add_playground_routes(StoreRoutes& r);  // turns, streams, approvals, runs, chats
void add_try_routes(StoreRoutes& r);         // the public sample systems
void add_audit_routes(StoreRoutes& r);       // audit search, evidence bundles, signing key
void add_archive_routes(StoreRoutes& r);     // the meeting archive
void add_legacy_routes(StoreRoutes& r);      // usage, network and the gateway token

// Shared by the groups.
// REQUIRES: s.mu held. Lets the seeded second approver decide the approvals that wait on them
// once their time has come (at most two seconds, scaled by pace), and finishes the chat runs
// those approvals held.
void settle_approvals(Store& s);
// {"providers": {name: {state, reason}}} of the providers collection.
json::Value provider_health(const json::Value& providers);

// A collection of the store's data whose members are keyed by name, with the word its 404
// names a member by: {"agents", "agent"} answers {"detail": "agent 'x' not found"}.
struct Named {
  const char* collection;
  const char* what;

  // REQUIRES: s.mu held. The member `key`, or 404 "{what} '{key}' not found".
  json::Value& at(Store& s, const std::string& key) const;
  // REQUIRES: s.mu held. Removes the member `key`; 404 as at() when there is none.
  void erase(Store& s, const std::string& key) const;
};

inline constexpr Named AGENTS{"agents", "agent"};

// An object holding one member.
json::Value one(const std::string& name, json::Value value);
// A JSON schema property of `type`, with a default when `fallback` is not null.
json::Value schema_property(const char* type, json::Value fallback = json::Value());
// The object's members as an array of their values (insertion order).
json::Value values_of(const json::Value& object);
// True when `haystack` holds `needle`, ignoring ASCII case.
bool contains_word(const std::string& haystack, const std::string& needle);

}  // namespace vantrel::sandbox
