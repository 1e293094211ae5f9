// Resource files: export of the instance's resources to YAML files and apply of such files
// back, with a diff and a dry run. The legacy bundle commands share the pending-change rule.
//
// Two roads. Agents travel as the server's own agent bundles: export takes them from
// GET /api/export and apply hands them to POST /api/agents/apply, whose plan is trusted. The
// other kinds (KINDS) are written with a PUT of the whole record, the body cut down to the
// fields the server's request schema takes, read from its API description; a kind whose routes
// the server does not describe is skipped, never failed. Secret values never enter files:
// export leaves them out and apply refuses a document whose `spec` holds one.
//
// Documents are processed one after another in ORDER (providers and guardrails before the
// policies and agents naming them, agents before the triggers starting them). What a run reads
// before it decides (listings, stored records, a dry run's bundle plans) may be read ahead, up
// to Pace::parallel requests at once on worker threads (a document is read after any earlier
// document of the run that may write its resource); everything else, every write, every note
// and file, stays in that order, on the calling thread. Nothing is rolled back across
// documents.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/base/console.h"
#include "cli/base/interrupt.h"
#include "cli/client/session.h"
#include "vantrel/json/value.h"

namespace vantrel::cli {

// The apiVersion export writes into every document it builds. Nothing reads it back.
extern const char* const API_VERSION;

// The kinds in the order they are exported and applied.
extern const std::vector<std::string> ORDER;

// One resource document and the file it came from (for messages; never sent).
struct Document {
  json::Value body;  // a mapping with `kind` (Agent already read as AgentBundle) and metadata
  std::string file;

  std::string kind() const { return body.get_string("kind"); }
  std::string name() const { return body["metadata"].get_string("name"); }
  // "{kind}/{name}"
  std::string label() const { return kind() + "/" + name(); }
};

enum class ApplyMode { Write, DryRun };

// How a run goes about its requests.
struct Pace {
  // Reads in flight at once (writes count too); 1 sends one request at a time, all on the
  // calling thread. At most twice that many answers wait to be used.
  std::size_t parallel = 1;
  // Called on the calling thread as documents are done (all their requests ended), with the
  // number done so far.
  std::function<void(std::size_t done)> on_progress;
};

inline constexpr std::size_t DEFAULT_PARALLEL = 8;
inline constexpr std::size_t MAX_PARALLEL = 64;

// The reads in flight of this run: ORVA_PARALLEL (1 to MAX_PARALLEL), else DEFAULT_PARALLEL.
// Throws CliError (2) for any other value.
std::size_t parallel_reads(const Console& con);

struct ExportResult {
  json::Value summary;    // {directory, written, skipped}
  std::size_t files = 0;  // files on disk: two names written to one file count once
};

// Writes the chosen kinds (`kinds` from Agent, Provider, Guardrail, Policy, Trigger; empty for
// all) under `directory` as DIR/{agents,providers,...}/{_safe(name)}.yaml, each file replaced
// whole. Two names that map to one file leave the later in it, and a name whose file name
// would pass the file system's limit is written to a shorter one ("{_safe(name) cut to 200
// bytes}-{12 hex digits of its SHA-256}.yaml"), each with a warning on stderr. Throws CliError
// for a failed request (files already written stay) and filesystem_error for a file that
// cannot be written. (Named so because `export` is a word of the language.)
ExportResult export_resources(Session& session, const std::string& directory,
                              const std::vector<std::string>& kinds, const Pace& pace = {});

// The most bytes one resource file may hold unless ORVA_MAX_FILE_MB says otherwise: a file is
// held whole and parsed into a tree several times its size.
constexpr std::size_t DEFAULT_MAX_FILE = std::size_t{64} << 20;

// The file cap of this run: ORVA_MAX_FILE_MB (whole MiB, at least 1), else DEFAULT_MAX_FILE.
// Throws CliError (2) for a value that is not such a number.
std::size_t max_file_bytes(const Console& con);

// The resource documents under a file or a directory (searched at every depth for .yaml, .yml
// and .json files, in sorted path order), checked and stably sorted by ORDER. Needs no
// connection. Throws CliError (1) "{file}: ..." for a missing path, an unreadable file, a file
// larger than `max_file`, a syntax error (with its line and column), a document without `kind`,
// an unknown kind or a missing metadata.name.
std::vector<Document> load(const std::string& path, std::size_t max_file = DEFAULT_MAX_FILE);

// The bytes of `file`. Throws CliError (`code`) "{file}: {reason}" when it cannot be read, and
// "{file}: larger than {N} MiB — ORVA_MAX_FILE_MB raises the limit" when it holds more than
// `max_file` bytes: a regular file is refused by its size before anything is read, anything
// else (a pipe, a device) once that much has been read.
std::string read_text_file(const std::string& file, int code,
                           std::size_t max_file = DEFAULT_MAX_FILE);

// Checks one document read from `file` (kind, metadata.name, a `spec` that is a mapping) and
// appends it to `out` as a Document, an AgentBundleList as its items. Throws as load() does.
void add_document(json::Value document, const std::string& file, std::vector<Document>& out);

// The action of the document whose request was on its way when Ctrl-C came.
extern const char* const INTERRUPTED_ACTION;

// Ctrl-C during apply(): `report` is the apply report of the documents done so far and, when
// a request of the document at hand was on its way, that document with INTERRUPTED_ACTION.
class ApplyInterrupted : public Interrupted {
 public:
  explicit ApplyInterrupted(json::Value partial) : report(std::move(partial)) {}
  json::Value report;
};

// Applies `documents` in their order and returns the apply report {dry_run, results, summary}.
// A dry run sends no write and writes each PUT-kind diff as a note on stderr. Throws CliError
// for a `spec` holding a secret field (documents before it stay applied) and for a failed
// request, ApplyInterrupted on Ctrl-C; no request of the run is left running then.
json::Value apply(Session& session, const std::vector<Document>& documents, ApplyMode mode,
                  const std::string& reason, const Pace& pace = {});

// A resource document: apiVersion, kind, metadata {name}, spec, in that order.
json::Value doc(std::string_view kind, std::string_view name, json::Value spec);

// The declarative part of a server object: its fields in their order, without secret and
// request-only fields and, when `fields` is known, without fields outside it.
json::Value project(const json::Value& object,
                    const std::optional<std::vector<std::string>>& fields);

// Prints the apply report in `fmt` (a table with a "dry run: ..."/"applied: ..." note, or the
// report whole) and returns the exit status: 1 when anything was refused, else 5 for a dry run
// with a create or an update pending, else 0.
int _report_apply(Console& con, std::string_view fmt, const json::Value& report);

// The compared pair of one PUT-kind resource: both sides over the compared fields (the `spec`'s,
// then each writable field the stored record holds), in that order, and the fields that differ.
struct Compared {
  json::Value server = json::Value::object();  // the stored values (null when absent)
  json::Value file = json::Value::object();    // the `spec`'s values, else the schema default
  std::vector<std::string> changed;
};
// `current` is the stored record, nullptr when the resource does not exist yet (then every
// field has changed); `properties` the PUT body schema's properties, when described.
Compared _compared(const json::Value& spec, const json::Value* current,
                   const std::optional<json::Value>& properties);

// Whether two field values are the same: null, absent, "", [] and {} are one empty value;
// otherwise equal canonical JSON (key order never matters; 1 and 1.0 differ).
bool _same(const json::Value& a, const json::Value& b);

// The dry-run diff of a compared pair as a unified diff between "{label} (server)" and
// "{label} (file)", both sides as YAML (the server side empty for a create), added lines green
// and removed lines red where colour is on for stderr, server text made visible. No final line
// break; empty when the sides render alike.
std::string _diff(const Console& con, std::string_view label, const Compared& pair, bool exists);

// Whether a field holds a secret value: its name ends, in any case, in api_key, secret,
// password, token, credentials_json, access_key_id or private_key, and not in _ref.
bool is_secret_field(std::string_view name);

// A name made safe for a file name: every character but A-Z a-z 0-9 . _ - becomes "_".
std::string _safe(std::string_view name);

// The pending changes of one row of an agent-bundle plan: {"create"} when the row's `created`
// is true; otherwise the names of the sections of its `plan`, in the plan's order, whose value
// is an object with an `action` other than "noop" (a section without `action` is pending, one
// whose value is not an object is ignored). Empty when nothing is pending.
std::vector<std::string> _pending(const json::Value& row);

}  // namespace vantrel::cli
