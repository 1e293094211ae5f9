// `vtl audit verify`: the same command function as `orva audit verify`, its output chosen by
// the global --json.
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/commands/audit_verify.h"
#include "cli/vtl/verbs.h"

namespace vantrel::cli::vtl {

// The options live on the heap behind a shared pointer. The parser fills them only after this
// function has returned, and the verb's lambda holds its own copy of the pointer, so the object
// stays alive and both see the same values.
void add_audit_verify(Verbs& v, CLI::App& audit) {
  auto o = std::make_shared<AuditVerifyOptions>();
  CLI::App* c = v.verb(
      audit, "verify", "check an evidence bundle offline (no server, no network)", [o](Ctx& ctx) {
        // The global --json is read here, when the verb runs, because registration happens before
        // the words are parsed.
        return cmd_audit_verify(ctx.con, *o, ctx.g.json ? ReportFormat::json : ReportFormat::human);
      });
  c->add_option("bundle", o->bundle, "the zip from Audit Log \u2192 Evidence bundle")->required();
  c->add_flag("--local-key", o->local_key, "also check signatures, with this host's vault key");
  c->add_flag("--require-signatures", o->require_signatures,
              "fail if any signature cannot be checked (always the case with --local-key)");
  c->add_option("--audit-keys", o->audit_keys,
                "the instance's published audit signing keys (GET /api/audit/signing-key, saved "
                "as JSON): the manifest's Ed25519 attestation must verify under one of them")
      ->type_name("FILE");
}

}  // namespace vantrel::cli::vtl
