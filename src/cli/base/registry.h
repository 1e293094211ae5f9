// One register_* function per command group file, called by build_parser() in the order of
// the command tree (the order help lists the commands and completion offers them).
#pragma once

#include "cli/base/command.h"

namespace vantrel::cli {

void register_auth(Tree& tree);          // commands/auth.cpp
void register_env(Tree& tree);           // commands/env.cpp
void register_agents(Tree& tree);        // commands/agents.cpp
void register_tickets(Tree& tree);       // commands/tickets.cpp
void register_triggers(Tree& tree);      // commands/triggers.cpp
void register_audit_verify(Tree& tree);  // commands/audit_verify.cpp
void register_tenant(Tree& tree);        // commands/tenant.cpp
void register_archive(Tree& tree);       // commands/archive.cpp
void register_run(Tree& tree);           // commands/run.cpp
void register_try(Tree& tree);           // commands/try.cpp
void register_chat(Tree& tree);          // commands/chat.cpp: chat, sessions
void register_version(Tree& tree);       // commands/version.cpp
void register_completion(Tree& tree);    // commands/completion.cpp
void register_api(Tree& tree);           // commands/api.cpp
void register_help(Tree& tree);          // entry/help_command.cpp
void register_vtl(Tree& tree);           // entry/forward.cpp

void register_providers(Tree& tree);     // commands/providers.cpp
void register_models(Tree& tree);        // commands/models.cpp
void register_guardrails(Tree& tree);    // commands/guardrails.cpp
void register_secrets(Tree& tree);       // commands/secrets.cpp
void register_audit_search(Tree& tree);  // commands/audit_search.cpp
void register_budgets(Tree& tree);       // commands/budgets.cpp
void register_connectors(Tree& tree);    // commands/connectors.cpp
void register_kb(Tree& tree);            // commands/kb.cpp
void register_recall(Tree& tree);        // commands/recall.cpp
void register_status(Tree& tree);        // commands/status.cpp
void register_doctor(Tree& tree);        // commands/doctor.cpp
void register_policies(Tree& tree);      // commands/policies.cpp
void register_apply(Tree& tree);         // commands/apply.cpp: apply, export

}  // namespace vantrel::cli
