// `orva apply` and `orva export`: the instance's resources as YAML files and back (the module
// doing the work is cli/gitops). Files are loaded and checked before any connection.
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/command.h"
#include "cli/base/helpers.h"
#include "cli/base/interrupt.h"
#include "cli/base/registry.h"
#include "cli/client/session.h"
#include "cli/gitops/gitops.h"
#include "cli/output/output.h"
#include "cli/output/progress.h"
#include "cli/output/values.h"

namespace vantrel::cli {

namespace {

using json::Value;

// Both option structs in this file are filled while the command line is parsed and read afterwards
// by the handler that register_apply installs.
struct ApplyOptions {
  std::string file;
  bool dry_run = false;
  std::string reason;
};

// Returns the exit code _report_apply gives, for a dry run as for a write: the two differ just in
// the ApplyMode passed to apply and in the progress verb.
int cmd_apply(Args& args, const ApplyOptions& o) {
  const std::size_t max_file = max_file_bytes(args.con);
  const std::size_t parallel = parallel_reads(args.con);
  const std::vector<Document> documents = load(o.file, max_file);
  return _run(args, [&](Session& s) {
    Progress progress(args.con, _fmt(args));
    const std::string total = std::to_string(documents.size());
    const std::string verb = o.dry_run ? "checked " : "applied ";
    Pace pace;
    pace.parallel = parallel;
    // Captures progress, verb and total by reference, so pace must not outlive this callback's
    // scope. After 3 of 12 documents in a dry run it shows "checked 3 of 12 documents".
    pace.on_progress = [&](std::size_t done) {
      progress.update(verb + std::to_string(done) + " of " + total + " documents");
    };
    // Declared outside the try block because it is printed after it, once the progress line is
    // gone.
    Value report;
    try {
      report =
          apply(s, documents, o.dry_run ? ApplyMode::DryRun : ApplyMode::Write, o.reason, pace);
    } catch (const ApplyInterrupted& e) {
      // What was done before Ctrl-C, and what may have been, is shown before the interruption
      // is reported.
      progress.clear();
      (void)_report_apply(args.con, _fmt(args), e.report);
      // The code returned by the partial report is dropped on purpose: the command must end as
      // interrupted, whatever that report says.
      throw Interrupted();
    }
    // The progress line has to go before the report is printed, or the two would mix on a
    // terminal.
    progress.clear();
    return _report_apply(args.con, _fmt(args), report);
  });
}

struct ExportOptions {
  std::string directory;
  // Stays empty when --kind is not given, and is handed to export_resources as it is.
  std::vector<std::string> kinds;
  std::string format;
};

// Works on its own copy, for display only. "out//" becomes "out", while "/" keeps its one
// character because of the size test, and an empty string comes back unchanged.
std::string without_trailing_separator(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

int cmd_export(Args& args, const ExportOptions& o) {
  // --format replaces the global output choice for this run. It is set before _run so that it is
  // in place when the callback asks _fmt for the format.
  if (!o.format.empty()) args.global.output = o.format;
  const std::size_t parallel = parallel_reads(args.con);
  return _run(args, [&](Session& s) {
    Progress progress(args.con, _fmt(args));
    Pace pace;
    pace.parallel = parallel;
    // Unlike apply, there is no total to show here: the number of documents is not known before
    // the export.
    pace.on_progress = [&](std::size_t done) {
      progress.update("exported " + std::to_string(done) + " documents");
    };
    const ExportResult result = export_resources(s, o.directory, o.kinds, pace);
    progress.clear();
    // A reference into result, which therefore has to stay alive until the rows and the summary
    // are printed.
    const Value& summary = result.summary;
    std::vector<Row> rows;
    // One row per written kind: an Agent entry with the names a and b gives the count 2 and the
    // text "a, b".
    for (const auto& [kind, names] : summary["written"].as_object()) {
      rows.push_back({own_cell(args.con, kind), static_cast<std::int64_t>(names.size()),
                      visible(join(names, ", "), Lines::Replace)});
    }
    // The kinds and the reason a kind was skipped are orva's words; the names are the server's.
    for (const auto& [kind, reason] : summary["skipped"].as_object()) {
      // A skipped kind shares the table with the written ones: its count is 0 and the names column
      // carries the reason.
      rows.push_back({own_cell(args.con, kind), 0, own_cell(args.con, text_of(reason))});
    }
    const std::string fmt = _fmt(args);
    emit(args.con, fmt, summary, std::vector<std::string>{"kind", "count", "names"}, rows);
    if (!structured(fmt)) {
      note(args.con, "wrote " + std::to_string(result.files) + " files under " +
                         from_outside(args.con, without_trailing_separator(o.directory)) +
                         " (no secret values)");
    }
    return EXIT_OK;
  });
}

}  // namespace

// CLI11 binds each option to a field by reference, so the option structs must live on after this
// function returns. The shared_ptr copy held by each handler keeps them alive.
void register_apply(Tree& tree) {
  auto apply_o = std::make_shared<ApplyOptions>();
  CLI::App* c = tree.command(
      tree.root(), "apply", "apply YAML resources from a file or dir",
      [apply_o](Args& a) { return cmd_apply(a, *apply_o); }, OptionSet::Connection,
      "Declarative apply of agents, providers, guardrails, policies and triggers. --dry-run "
      "prints a diff and exits 5 if changes are pending.");
  c->add_option("-f,--file", apply_o->file, "a YAML/JSON file or a directory")
      ->required()
      ->type_name("PATH");
  c->add_flag("--dry-run", apply_o->dry_run, "change nothing; show what would change");
  c->add_option("--reason", apply_o->reason, "why, for changes that weaken a control");

  auto export_o = std::make_shared<ExportOptions>();
  c = tree.command(
      tree.root(), "export", "export resources as YAML files (no secrets)",
      [export_o](Args& a) { return cmd_export(a, *export_o); }, OptionSet::None,
      "Write agents, providers (without secrets), guardrails, policies and triggers as YAML "
      "under DIR.");
  c->add_option("-o,--output-dir", export_o->directory, "target directory")
      ->required()
      ->type_name("DIR");
  // Each --kind takes exactly one value, so "--kind Agent --kind Policy" gives two kinds and a
  // word after the value is not swallowed. The validator's own description is blanked because the
  // type name already lists the choices; a new kind has to be added to both lists.
  c->add_option("--kind", export_o->kinds, "only these kinds (repeatable)")
      ->check(
          CLI::IsMember({"Agent", "Provider", "Guardrail", "Policy", "Trigger"}).description(""))
      ->type_name("{Agent,Provider,Guardrail,Policy,Trigger}")
      ->allow_extra_args(false);
  c->add_option("--format", export_o->format, "format of the summary printed")
      ->check(CLI::IsMember(FORMATS).description(""))
      ->type_name("{table,json,yaml}");
}

}  // namespace vantrel::cli
