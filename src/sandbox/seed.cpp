// The seeded resources: a small, consistent instance (agents bound to providers, triggers that
// start them, policies naming them, meetings to search and archive) written as one JSON text.
#include "sandbox/store.h"
#include "vantrel/json/json.h"

namespace vantrel::sandbox {

namespace {

// The raw string ends only at its closing delimiter, so quotes and backslashes reach the JSON
// parser untouched; the \" inside the policy bodies is JSON's own escape. Entries refer to each
// other by key, and nothing here checks it. An agent's effective.provider names a key of
// "providers", and its mcp_servers name keys of "mcp_servers". Renaming "copilot" also means
// changing its trigger, policy, budget and dataset. Keep the container kinds: search walks "files"
// as an array and "meetings" as an object keyed by id.
constexpr const char* SEED = R"json({
  "agents": {
    "copilot": {"key": "copilot", "label": "IT Copilot", "about": "answers and works IT service-desk tickets",
                "stage": "production", "llm": true, "enabled": true, "managed": true,
                "effective": {"provider": "openai-main", "model": "gpt-4o-mini"},
                "max_tokens": 4096, "effort": "medium", "timeout": 60.0,
                "lifecycle": {"state": "running", "reason": ""},
                "config": {"mcp_servers": ["servicenow", "kb-search"], "system_prompt": "You are the IT copilot."}},
    "hr-helper": {"key": "hr-helper", "label": "HR Helper", "about": "answers HR questions and files HR cases",
                  "stage": "production", "llm": true, "enabled": true, "managed": true,
                  "effective": {"provider": "", "model": ""}, "max_tokens": 2048, "effort": "low", "timeout": 45.0,
                  "lifecycle": {"state": "running", "reason": ""},
                  "config": {"mcp_servers": ["workday"], "system_prompt": "You help with HR."}},
    "sap-assistant": {"key": "sap-assistant", "label": "SAP Assistant", "about": "looks up and changes SAP records with confirmation",
                      "stage": "staging", "llm": true, "enabled": true, "managed": true,
                      "effective": {"provider": "anthropic-eu", "model": "claude-sonnet"}, "max_tokens": 4096,
                      "effort": "high", "timeout": 90.0, "lifecycle": {"state": "running", "reason": ""},
                      "config": {"mcp_servers": ["sap-s4"], "system_prompt": "You work in SAP."}},
    "triage-bot": {"key": "triage-bot", "label": "Triage Bot", "about": "routes new tickets to teams by rules",
                   "stage": "production", "llm": false, "enabled": true, "managed": false,
                   "effective": {}, "config": {"mcp_servers": [], "rules": 12}}
  },
  "blueprints": {
    "it-helpdesk": {"key": "it-helpdesk", "label": "IT helpdesk agent", "about": "service-desk triage and answers", "stage": "staging", "llm": true},
    "hr-faq": {"key": "hr-faq", "label": "HR FAQ agent", "about": "answers from the HR handbook", "stage": "staging", "llm": true},
    "ticket-router": {"key": "ticket-router", "label": "Rule-based router", "about": "routes by category", "stage": "staging", "llm": false}
  },
  "tickets": {
    "INC-1001": {"id": "INC-1001", "title": "VPN drops every hour", "description": "The VPN disconnects hourly since Monday.",
                 "requester": "alice@example.com", "status": "open", "priority": "high", "team": "network", "category": "vpn",
                 "created_at": "2026-12-18T09:12:00Z", "comments": []},
    "INC-1002": {"id": "INC-1002", "title": "Laptop will not boot", "description": "Black screen after the update.",
                 "requester": "bob@example.com", "status": "in_progress", "priority": "medium", "team": "desktop", "category": "hardware",
                 "created_at": "2026-12-19T14:03:00Z", "comments": [{"author": "desk", "body": "Please try safe mode.", "public": true, "at": "2026-12-19T15:00:00Z"}]},
    "INC-1003": {"id": "INC-1003", "title": "Access to the finance share", "description": "Need read access to //fin/reports.",
                 "requester": "carol@example.com", "status": "open", "priority": "low", "team": "identity", "category": "access",
                 "created_at": "2026-12-20T08:30:00Z", "comments": []}
  },
  "triggers": {
    "vpn-alerts": {"name": "vpn-alerts", "agent": "copilot", "kind": "webhook", "enabled": true, "events": ["alert.vpn"],
                   "about": "network monitoring alerts", "token": "hook-vpn-alerts"},
    "nightly-digest": {"name": "nightly-digest", "agent": "hr-helper", "kind": "cron", "enabled": true, "schedule": "0 2 * * *", "timezone": "UTC", "input": "send the digest",
                       "about": "the nightly HR digest", "token": "hook-nightly-digest"}
  },
  "providers": {
    "openai-main": {"kind": "openai", "display_name": "OpenAI", "default_model": "gpt-4o-mini", "base_url": "https://llm.example.invalid/openai",
                    "enabled": true, "about": "the main model provider", "has_api_key": true},
    "anthropic-eu": {"kind": "anthropic", "display_name": "Anthropic EU", "default_model": "claude-sonnet", "base_url": "https://llm.example.invalid/anthropic",
                     "enabled": true, "about": "EU-resident models", "has_api_key": true},
    "local-ollama": {"kind": "ollama", "display_name": "Ollama", "default_model": "llama3", "base_url": "http://127.0.0.1:11434",
                     "enabled": false, "about": "a local model server, switched off", "has_api_key": false}
  },
  "models": [
    {"name": "gpt-4o-mini", "publisher": "openai", "max_input_tokens": 128000, "default_pricing": {"input": 0.15, "output": 0.6}},
    {"name": "gpt-4o", "publisher": "openai", "max_input_tokens": 128000, "default_pricing": {"input": 2.5, "output": 10}},
    {"name": "o3-mini", "publisher": "openai", "max_input_tokens": 200000, "default_pricing": {"input": 1.1, "output": 4.4}},
    {"name": "claude-sonnet", "publisher": "anthropic", "max_input_tokens": 200000, "default_pricing": {"input": 3, "output": 15}},
    {"name": "claude-haiku", "publisher": "anthropic", "max_input_tokens": 200000, "default_pricing": {"input": 0.8, "output": 4}},
    {"name": "llama3", "publisher": "meta", "max_input_tokens": 8192},
    {"name": "mistral-large", "publisher": "mistral", "max_input_tokens": 128000, "default_pricing": {"input": 2, "output": 6}},
    {"name": "embed-small", "provider_type": "openai", "max_input_tokens": 8191, "pricing": {"input": 0.02, "output": 0}}
  ],
  "guardrails": {
    "pii-email": {"kind": "pii", "mode": "enforce", "action": "redact", "stages": ["input", "output"], "enabled": true,
                  "about": "e-mail addresses are redacted", "detect": "email"},
    "secret-leak": {"kind": "secrets", "mode": "enforce", "action": "block", "stages": ["input", "output"], "enabled": true,
                    "about": "passwords and keys never pass", "detect": "secret"},
    "card-number": {"kind": "pci", "mode": "enforce", "action": "block", "stages": ["input"], "enabled": true,
                    "about": "payment card numbers", "detect": "card"},
    "tone": {"kind": "toxicity", "mode": "shadow", "action": "flag", "stages": ["output"], "enabled": true,
             "about": "rude wording, in shadow mode", "detect": "rude"}
  },
  "secrets": {
    "servicenow-password": {"about": "ServiceNow integration account", "tags": ["itsm"], "created_at": "2026-11-02T10:00:00Z", "updated_at": "2026-12-01T10:00:00Z"},
    "sap-rfc-key": {"about": "SAP RFC credentials", "tags": ["sap", "prod"], "created_at": "2026-10-20T09:00:00Z", "updated_at": "2026-10-20T09:00:00Z"}
  },
  "policies": {
    "copilot-standard": {"name": "copilot-standard", "enabled": true, "mode": "enforce", "about": "standard access to copilot for group it-staff",
                         "template_link": {"template": "standard", "resource": {"kind": "agent", "id": "copilot"}, "principal": {"kind": "group", "id": "it-staff"}},
                         "body": "permit(principal in Group::\"it-staff\", action in ActionGroup::\"standard\", resource == Agent::\"copilot\");"},
    "no-prod-deletes": {"name": "no-prod-deletes", "enabled": true, "mode": "enforce", "about": "nobody deletes production agents",
                        "body": "forbid(principal, action == Action::\"delete\", resource) when { resource.stage == \"production\" };"}
  },
  "budgets": {
    "default": {"status": "ok", "spent_usd": 41.27, "limit_usd": 500, "period": "month", "period_resets_at": "2027-01-01T00:00:00Z", "warn_pct": 80},
    "copilot": {"status": "warning", "spent_usd": 88.1, "limit_usd": 100, "period": "month", "period_resets_at": "2027-01-01T00:00:00Z", "warn_pct": 80},
    "sap-assistant": {"status": "ok", "spent_usd": 3.5, "period": "month", "period_resets_at": "2027-01-01T00:00:00Z"}
  },
  "integrations": [
    {"id": "servicenow", "name": "ServiceNow", "kind": "servicenow", "enabled": true, "events": ["ticket.created", "ticket.updated"]},
    {"id": "jira", "name": "Jira", "kind": "jira", "enabled": true, "events": ["issue.created"]},
    {"id": "alerts-hook", "kind": "webhook", "enabled": false, "events": ["alert.vpn"]}
  ],
  "mcp_servers": {
    "kb-search": {"managed_type": "knowledge", "enabled": true, "about": "searches the knowledge files", "tools": ["search_knowledge", "get_article"]},
    "sap-s4": {"template": "sap", "enabled": true, "url": "https://sap.example.invalid/mcp", "tools": ["query", "get_record", "update_record"]},
    "servicenow": {"template": "servicenow", "enabled": true, "url": "https://itsm.example.invalid/mcp", "tools": ["query", "get_record", "update_record", "create_record", "send_email"]},
    "workday": {"transport": "http", "enabled": true, "paused": true, "url": "https://hr.example.invalid/mcp", "tools": ["query", "get_record"]}
  },
  "teams_inbound": {"configured": true, "enabled": true},
  "files": [
    {"file": "vpn-troubleshooting.md", "title": "VPN troubleshooting", "source": "kb", "text": "If the VPN drops every hour, renew the client certificate and update the VPN client to 5.2 or later."},
    {"file": "laptop-recovery.md", "title": "Laptop recovery", "source": "kb", "text": "A laptop that will not boot after an update can be started in safe mode and rolled back."},
    {"file": "access-requests.md", "title": "Access requests", "source": "kb", "text": "Access to a finance share needs the approval of the data owner; file an access ticket."},
    {"file": "expense-policy.pdf", "title": "Expense policy", "source": "hr", "text": "Travel expenses are reimbursed within 30 days; receipts over 25 EUR are required."}
  ],
  "meetings": {
    "mtg_q3-planning": {"title": "Q3 planning", "owner": "demo", "started_at": "2026-12-14T10:00:00Z",
                        "transcript": "We agreed to move the VPN renewal to January and to hire two [name redacted] engineers.",
                        "events": [{"t": 0, "kind": "join", "who": "demo"}, {"t": 12, "kind": "speech", "text": "Let us plan Q3."},
                                   {"t": 95, "kind": "speech", "text": "The VPN renewal moves to January."}, {"t": 300, "kind": "leave", "who": "demo"}]},
    "mtg_vendor-review": {"title": "Vendor review", "owner": "demo", "started_at": "2026-12-16T15:30:00Z",
                          "transcript": "The laptop vendor offered a recovery program; [name redacted] will send the contract.",
                          "events": [{"t": 0, "kind": "join", "who": "demo"}, {"t": 40, "kind": "speech", "text": "The recovery program looks good."},
                                     {"t": 180, "kind": "leave", "who": "demo"}]},
    "mtg_reviewer-1on1": {"title": "1:1", "owner": "reviewer", "started_at": "2026-12-17T09:00:00Z",
                          "transcript": "Private notes.", "events": [{"t": 0, "kind": "join", "who": "reviewer"}]}
  },
  "instance_solutions": {"solutions": ["itsm"], "plan": "business"},
  "tenants": {
    "acme": {"solutions": ["itsm", "hr"], "plan": "business", "legacy": true, "uses": ["itsm", "hr", "sap.fsm"]},
    "globex": {"solutions": ["sap"], "plan": "enterprise", "legacy": false, "uses": ["sap"]}
  },
  "datasets": [
    {"name": "copilot-evals", "agent": "copilot", "version": 3, "items": 40},
    {"name": "hr-smoke", "origin": {"agent": "hr-helper"}, "version": 1, "items": 12},
    {"name": "sap-regression", "agent": "sap-assistant", "version": 2, "items": 25}
  ],
  "kill_switches": {"engaged": []},
  "breakers": {"openai-main": {"state": "closed"}, "anthropic-eu": {"state": "closed"}, "local-ollama": {"state": "open"}},
  "approvals": {}, "runs": {}, "chats": {}, "sap": {}, "evals": {}, "jobs": {}, "archive_requests": {},
  "counters": {}
})json";

}  // namespace

// Parses the text anew on each call, so every caller gets its own value and changes to one do not
// reach another. The compiler does not look inside the string: a missing comma still builds and
// shows up only here, as an exception from json::parse. After editing the seed, run the program
// once to see that it still parses.
json::Value seed_data() { return json::parse(SEED); }

}  // namespace vantrel::sandbox
