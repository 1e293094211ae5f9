// The route groups of the sandbox, one file each, registered by sandbox.cpp in this order.
// Every group reads and changes the one Store under its lock and audits what it changes.
#pragma once

#include "sandbox/router.h"
#include "sandbox/store.h"

namespace vantrel::sandbox {

void add_auth_routes(Routes& r, Store& s);        // sign-in flows, /api/me, needs and chats
void add_status_routes(Routes& r, Store& s);      // health, breakers, kill switches
void add_agent_routes(Routes& r, Store& s);       // agents, blueprints, lifecycle, runtime
void add_bundle_routes(Routes& r, Store& s);      // agent bundles: export, plan, apply
void add_eval_routes(Routes& r, Store& s);        // eval datasets, runs, jobs, replays
void add_ticket_routes(Routes& r, Store& s);      // tickets, comments, triggers, hooks
void add_catalogue_routes(Routes& r, Store& s);   // providers, models, guardrails, secrets, budgets
void add_connector_routes(Routes& r, Store& s);   // integrations, MCP servers, channels
void add_search_routes(Routes& r, Store& s);      // knowledge and recall search
void add_policy_routes(Routes& r, Store& s);      // policies, analysis, validation
void add_tenant_routes(Routes& r, Store& s);      // tenants and solutions
void add_playground_routes(Routes& r, Store& s);  // turns, streams, approvals, runs, chats
void add_try_routes(Routes& r, Store& s);         // the public sample systems
void add_audit_routes(Routes& r, Store& s);       // audit search, evidence bundles, signing key
void add_archive_routes(Routes& r, Store& s);     // the meeting archive
void add_legacy_routes(Routes& r, Store& s);      // usage, network and the gateway token

// Shared by the groups.
// REQUIRES: s.mu held. Lets the seeded second approver decide the approvals that wait on them
// once their time has come (at most two seconds, scaled by pace), and finishes the chat runs
// those approvals held.
void settle_approvals(Store& s);
// {"providers": {name: {state, reason}}} of the providers collection.
json::Value provider_health(const json::Value& providers);
// The member `key` of `collection` in the store's data, or 404 "{what} '{key}' not found".
json::Value& must_find(Store& s, const std::string& collection, const std::string& key,
                       const std::string& what);
// An object holding one member.
json::Value one(const std::string& name, json::Value value);
// A JSON schema property of `type`, with a default when `fallback` is not null.
json::Value schema_property(const char* type, json::Value fallback = json::Value());
// The object's members as an array of their values (insertion order).
json::Value values_of(const json::Value& object);
// True when `haystack` holds `needle`, ignoring ASCII case.
bool contains_word(const std::string& haystack, const std::string& needle);

}  // namespace vantrel::sandbox
