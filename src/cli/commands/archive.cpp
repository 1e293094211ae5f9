// orva archive verify | request | open: Orva Meeting's encrypted raw archive.
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/command.h"
#include "cli/base/helpers.h"
#include "cli/base/registry.h"
#include "cli/client/session.h"
#include "cli/commands/archive_open.h"
#include "cli/output/output.h"
#include "cli/output/values.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {

namespace {

// Separates the formats that print the server's answer as data from those that print text for a
// reader.
bool structured(const std::string& fmt) { return fmt == "json" || fmt == "yaml"; }

struct ArchiveRequestOptions {
  std::string meeting;
  std::string reason;
};

// The exit code carries the verdict in every format, so a script can rely on it without parsing
// the output.
int cmd_archive_verify(Args& a) {
  return _run(a, [&](Session& s) {
    const json::Value r = s.get("/api/archive/verify");
    std::string fmt = _fmt(a);
    // Just a boolean true counts as verified; a null or a string such as "true" is treated as a
    // failure.
    bool ok = r["ok"].is_bool() && r["ok"].as_bool();
    // Kept as text because it is only shown; a null count reads as 0.
    std::string entries = r["entries"].is_null() ? "0" : text_of(r["entries"]);
    if (structured(fmt)) {
      emit(a.con, fmt, r);
    } else if (ok) {
      note(a.con, "manifest verifies: " + from_outside(a.con, entries) + " entries");
    } else {
      std::vector<Row> rows;
      // If errors is not an array the table is still printed, with its header and no rows, and the
      // note below still reports the failure.
      if (r["errors"].is_array()) {
        for (const json::Value& e : r["errors"].as_array()) rows.push_back({e});
      }
      emit(a.con, fmt, r, std::vector<std::string>{"error"}, rows);
      note(a.con, "manifest does NOT verify (" + from_outside(a.con, entries) + " entries)");
    }
    return ok ? EXIT_OK : EXIT_ERROR;
  });
}

// Creates the request and tells the user how to go on. It does not wait for the approval: opening
// the archive is a separate command, given the id printed here.
int cmd_archive_request(Args& a, const ArchiveRequestOptions& o) {
  return _run(a, [&](Session& s) {
    json::Value body = json::Value::object();
    body.member("reason") = o.reason;
    // The meeting id is typed by the user, so it passes through q before it becomes part of the
    // path.
    const json::Value r = s.post("/api/archive/meetings/" + q(o.meeting) + "/open-requests", body);
    std::string fmt = _fmt(a);
    std::string approval = text_of(r["approval"]);
    std::string status = r["status"].is_null() ? "pending" : text_of(r["status"]);
    if (structured(fmt)) {
      emit(a.con, fmt, r);
    } else {
      // The id stands alone on the output stream, which lets a script capture it; the explanation
      // goes through note.
      a.con.out() << from_outside(a.con, approval, Lines::Replace) << "\n";
    }
    // Replaced by its display form only now, since the branch above needs the raw id to apply its
    // own line handling. The note uses this form twice.
    approval = from_outside(a.con, approval);
    // Shown in structured formats too. With a null status it reads "open request ID is pending",
    // followed by the command to run after approval, with the meeting and the id filled in.
    note(a.con, "open request " + approval + " is " + from_outside(a.con, status) +
                    ": someone else must approve it in Approvals, then run `orva archive open " +
                    from_outside(a.con, o.meeting) + " --approval " + approval + "`");
    return EXIT_OK;
  });
}

}  // namespace

void register_archive(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "archive", "Orva Meeting's encrypted raw archive");
  tree.command(*g, "verify",
               "check the archive manifest's chain, signatures and objects (exit 1 if not)",
               [](Args& a) { return cmd_archive_verify(a); });

  // Shared with the handler, because CLI11 writes into these fields at parse time, after this
  // function has returned.
  auto req = std::make_shared<ArchiveRequestOptions>();
  CLI::App* r = tree.command(*g, "request",
                             "ask to open one meeting's raw archive (someone else approves it)",
                             [req](Args& a) { return cmd_archive_request(a, *req); });
  r->add_option("meeting", req->meeting, "meeting id (mtg_...)")->required();
  r->add_option("--reason", req->reason, "why you need the raw archive")
      ->required()
      ->type_name("TEXT");

  auto open = std::make_shared<ArchiveOpenOptions>();
  CLI::App* c = tree.command(
      *g, "open", "open one meeting's raw archive with an approved request",
      [open](Args& a) { return cmd_archive_open(a, *open); }, OptionSet::Connection,
      "Open one meeting's raw archive with an approved four-eyes request (single use). A sealed "
      "archive prints its events. A recipient-mode archive is encrypted to your age keys: "
      "--identity FILE decrypts it locally (the identity never leaves this machine), --out FILE "
      "writes the events, or with no --identity the ciphertext, to a 0600 file.");
  c->add_option("meeting", open->meeting, "meeting id (mtg_...)")->required();
  // Required at parse time, so cmd_archive_open does not test for a missing approval itself.
  c->add_option("--approval", open->approval, "the approved request's id")
      ->required()
      ->type_name("ID");
  // This option and --out may both be left out. Their fields then stay empty, and an empty string
  // is how cmd_archive_open and its helpers recognise that.
  c->add_option("--identity", open->identity,
                "age identity file to decrypt a recipient-mode archive locally")
      ->type_name("FILE");
  c->add_option("--out", open->out, "write JSON lines (or the ciphertext, without --identity) here")
      ->type_name("FILE");
}

}  // namespace vantrel::cli
