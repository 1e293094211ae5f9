/*
 * Checks an audit evidence bundle offline and prints what was found. cmd_audit_verify reads the
 * optional key document first, passes it with the other options to auditchain::verify_bundle, and
 * gets back one JSON report. That report is either written out as JSON or turned into text by
 * human_report, whose small helpers give absent fields a fallback. The report's "ok" field decides
 * both the result line and the exit status. register_audit_verify ties the options to the command
 * line.
 */
#include "cli/commands/audit_verify.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/helpers.h"
#include "cli/base/registry.h"
#include "cli/output/json_colour.h"
#include "cli/output/output.h"
#include "cli/output/progress.h"
#include "vantrel/auditchain/bundle.h"
#include "vantrel/auditchain/segment.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {

namespace {

constexpr const char* EN_DASH = "\u2013";

// A report value as the human report shows it: absent, null or empty text as `fallback`.
std::string shown(const json::Value& v, const std::string& fallback = "?") {
  // Numbers and booleans never count as missing: 0 shows as "0" and false as "false", not as the
  // fallback.
  if (v.is_null() || (v.is_string() && v.as_string().empty())) return fallback;
  if (v.is_string()) return v.as_string();
  return json::write_compact(v);
}

// The sign is tested before the cast because a negative count would wrap to a huge size_t; -3 goes
// to shown and prints as "-3".
std::string count_of(const json::Value& v) {
  return v.fits_int64() && v.as_int() >= 0
             ? auditchain::with_thousands(static_cast<std::size_t>(v.as_int()))
             : shown(v);
}

std::string padded(const std::string& text, std::size_t width) {
  // The comparison comes first because the subtraction is unsigned and would wrap for a longer
  // text. "checkpoints" fills the width of 11 exactly and gets no padding.
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

void line(std::string& out, const std::string& label, const std::string& value) {
  out += padded(label, 11) + "  " + value + "\n";
}

// The published key document, or nullopt when none was given (or the file holds null).
std::optional<json::Value> read_key_document(const std::string& file) {
  auto fail = [&](const std::string& kind) -> CliError {
    return CliError("--audit-keys: " + file + " cannot be read as JSON (" + kind + ")");
  };
  std::ifstream in(file, std::ios::binary);
  if (!in) throw fail(std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw fail("the file cannot be read");
  std::string bytes = text.str();
  // Checked ahead of the parser so that a wrong encoding gets its own message.
  if (!json::valid_utf8(bytes)) throw fail("not UTF-8 text");
  json::Value doc;
  try {
    doc = json::parse(bytes);
  } catch (const json::ParseError& e) {
    throw fail(std::string("malformed JSON: ") + e.what());
  }
  // The caller then passes no keys to the verifier, and the report may still suggest --audit-keys.
  if (doc.is_null()) return std::nullopt;
  return doc;
}

}  // namespace

std::string human_report(const json::Value& report, const std::string& bundle, bool keys_given) {
  std::string out;
  line(out, "bundle", bundle);
  line(out, "issued", shown(report["created_at"]) + " by " + shown(report["generator"]));
  const json::Value& head = report["head_hash"];
  // The first 16 characters identify the head; a shorter text is kept whole, and a value that is
  // not a string leaves the place empty.
  std::string head_text = head.is_string() ? head.as_string().substr(0, 16) : "";
  line(out, "rows",
       count_of(report["live_rows"]) + " live (#" + shown(report["first_id"]) + EN_DASH + "#" +
           shown(report["last_id"]) + "), head " + head_text);
  line(out, "archive",
       shown(report["archive"]["segments"]) + " segment(s), " +
           shown(report["archive"]["included"]) + " included");
  std::string checkpoints = shown(report["checkpoints"]["count"]);
  const json::Value& last = report["checkpoints"]["last"];
  if (last.is_object()) {
    checkpoints += ", last #" + shown(last["id"]) + " at " + shown(last["at"]);
  }
  line(out, "checkpoints", checkpoints);
  const json::Value& sigs = report["signatures"];
  std::string signatures = shown(sigs["valid"]) + " valid, " + shown(sigs["invalid"]) +
                           " invalid, " + shown(sigs["unchecked"]) + " not checked";
  // With "" as the fallback, an absent, null or empty key_id all lead to the hint.
  if (shown(report["key_id"], "").empty()) {
    signatures += " (pass --local-key on the Vantrel host to check them)";
  }
  line(out, "signatures", signatures);
  const json::Value& att = report["attestation"];
  std::string attestation = shown(att["state"], "") + " \u2014 " + shown(att["detail"], "");
  // The hint needs both conditions: someone who already gave keys would gain nothing from it.
  if (!keys_given && att["state"] == json::Value("unpinned")) {
    attestation += " (pass --audit-keys to check it against the published keys)";
  }
  line(out, "attestation", attestation);
  // Exactly JSON true counts as intact; false, null or the text "true" goes on to FAILED.
  // cmd_audit_verify uses the same test for the exit status, so the two must change together.
  if (report["ok"] == json::Value(true)) {
    line(out, "result", "INTACT");
    return out;
  }
  line(out, "result", "FAILED \u2014 " + shown(report["finding_count"]) + " finding(s)");
  const json::Array& findings = report["findings"].as_array();
  for (const json::Value& f : findings) {
    out += "  " + padded(shown(f["kind"], ""), 10) + " " + shown(f["message"], "") + "\n";
  }
  const json::Value& total = report["finding_count"];
  // The list can be shorter than the total: a finding_count of 50 with 20 listed ends in "30
  // more". The size is cast to a signed type to match as_int().
  if (total.fits_int64() && total.as_int() > static_cast<std::int64_t>(findings.size())) {
    out += "  \u2026 and " +
           std::to_string(total.as_int() - static_cast<std::int64_t>(findings.size())) + " more\n";
  }
  return out;
}

int cmd_audit_verify(Console& con, const AuditVerifyOptions& options, ReportFormat format) {
  // Tested before any file is opened, so this option fails the same way whatever the bundle holds.
  if (options.local_key) {
    // This program never holds an instance's vault, so the evidence key is always absent.
    throw CliError(
        "--local-key reads the instance's vault: run it on the Halvrin server, or check the "
        "bundle without it");
  }
  std::optional<json::Value> keys;
  if (!options.audit_keys.empty()) keys = read_key_document(options.audit_keys);

  auditchain::VerifyOptions verify;
  if (options.require_signatures) verify.require_signatures = true;
  // Points into the local `keys`, which must stay alive and unchanged until verify_bundle returns.
  verify.audit_keys = keys ? &*keys : nullptr;
  Progress progress(con, format == ReportFormat::json ? "json" : "table");
  if (progress.enabled()) {
    const auto start = std::chrono::steady_clock::now();
    // Capturing `progress` by reference works because verification runs inside this function;
    // `start` is copied.
    verify.on_progress = [&progress, start](std::uint64_t rows, std::uint64_t bytes) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // An average since the start, not the current speed: 50,000,000 bytes after 2 seconds gives
      // 25,000,000 per second. Zero elapsed time gives 0 instead of a division by zero.
      const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
      progress.update(std::to_string(rows) + " rows checked (" + byte_size(rate) + "/s)");
    };
  }
  json::Value report;
  try {
    report = auditchain::verify_bundle(options.bundle, verify);
  } catch (const auditchain::BundleError& e) {
    // Other failures keep their BundleError type for the caller's own error path.
    if (e.failure() != auditchain::BundleFailure::unreadable) throw;
    throw CliError(options.bundle + ": " + e.what());
  }

  progress.clear();
  if (format == ReportFormat::json) {
    {
      // The inner block destroys the JSON writer before the final newline goes to the same
      // console.
      JsonOut json_out(con);
      json_out.stream() << to_json(report);
    }
    con.out() << "\n" << std::flush;
  } else {
    con.out() << human_report(report, options.bundle, keys.has_value()) << std::flush;
  }
  return report["ok"] == json::Value(true) ? EXIT_OK : EXIT_INVALID;
}

// The `audit` group is shared with `audit search`: Tree::group returns the existing one.
void register_audit_verify(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "audit", "the audit log");
  // Option parsing fills this object after this function has returned, so the command's lambda
  // shares ownership of it.
  auto o = std::make_shared<AuditVerifyOptions>();
  CLI::App* c =
      tree.command(*g, "verify", "verify an evidence bundle offline (no server)", [o](Args& a) {
        // Any format other than "table" gives JSON here, yaml included.
        ReportFormat format = _fmt(a) == "table" ? ReportFormat::human : ReportFormat::json;
        return cmd_audit_verify(a.con, *o, format);
      });
  c->add_option("bundle", o->bundle, "the zip from Audit Log \u2192 Evidence bundle")->required();
  c->add_flag("--local-key", o->local_key, "also check signatures, with this host's vault key");
  c->add_flag("--require-signatures", o->require_signatures,
              "fail if any signature cannot be checked (always the case with --local-key)");
  c->add_option("--audit-keys", o->audit_keys,
                "the instance's published audit signing keys, as JSON")
      ->type_name("FILE");
}

}  // namespace vantrel::cli
