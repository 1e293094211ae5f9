// `audit verify BUNDLE`: checks an audit evidence bundle offline (no sign-in, no instance, no
// network) and prints the report, as a human report or as JSON.
//
// One command function serves both command lines: `orva audit verify` picks the output from
// its output format, the legacy command line from its --json flag. Exit statuses: 0 intact,
// 2 findings; a bundle that cannot be read, a key document that cannot be read and
// --local-key raise CliError (1). A member whose data cannot be read propagates as
// auditchain::BundleError for the caller's error path for unexpected failures.
#pragma once

#include <string>

#include "cli/base/console.h"
#include "vantrel/json/value.h"

namespace vantrel::cli {

struct AuditVerifyOptions {
  std::string bundle;               // path of the bundle ZIP
  bool local_key = false;           // check HMAC signatures with this host's vault key
  bool require_signatures = false;  // fail when any signature cannot be checked
  std::string audit_keys;           // file with the published audit signing keys; "" for none
};

enum class ReportFormat { human, json };

// Verifies the bundle and prints its report on con.out() in `format`.
int cmd_audit_verify(Console& con, const AuditVerifyOptions& options, ReportFormat format);

// The human report of a bundle report, line by line (each ending in a line feed).
// `bundle` is the path as typed; `keys_given` whether a key document was given.
[[nodiscard]] std::string human_report(const json::Value& report, const std::string& bundle,
                                       bool keys_given);

}  // namespace vantrel::cli
