/*
 * Turns resource files into checked documents in kind order, and measures them against what the
 * server holds. Loading runs from the file's bytes through the parsers to `add_document`, which
 * unwraps bundle lists and passes each document to `add_one` for its checks. For comparison,
 * `_compared` pairs the two sides field by field under the equality of `_same`, and `_diff`
 * renders that pair as text. `doc`, `project` and `_safe` serve the opposite direction, from a
 * server object to a file. The functions share no mutable state; bad input in loading ends in a
 * `CliError`.
 */
#include "cli/gitops/gitops.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/base/cli_error.h"
#include "cli/base/limits.h"
#include "cli/base/unique_fd.h"
#include "cli/client/session.h"
#include "cli/gitops/kinds.h"
#include "cli/output/output.h"
#include "cli/output/unified_diff.h"
#include "cli/output/values.h"
#include "vantrel/json/json.h"
#include "vantrel/yaml/yaml.h"

namespace vantrel::cli {

const char* const API_VERSION = "vantrel.io/v1";

// The sequence carries meaning: `load` sorts documents by it, export walks it, and `add_one`
// rejects a kind that is not in it. The error text in `add_one` spells the same list out by hand,
// so a new kind has to be added there too.
const std::vector<std::string> ORDER = {"Provider", "Guardrail", "Policy", "AgentBundle",
                                        "Trigger"};

namespace {

namespace fs = std::filesystem;
using json::Value;

using namespace kinds;

// Fields of the request, not of the resource: never exported, never compared.
bool request_only(std::string_view field) {
  return field == "name" || field == "reason" || field == "update_mask";
}

// Gives the place of a kind in `ORDER`, 0 for Provider and 4 for Trigger. An unknown kind gives
// `ORDER.size()`, which `add_one` uses as its test; the match is case-sensitive.
std::size_t order_of(std::string_view kind) {
  return static_cast<std::size_t>(std::find(ORDER.begin(), ORDER.end(), kind) - ORDER.begin());
}

// ---- loading ----

bool resource_file_name(const fs::path& file) {
  // The endings are case-sensitive. This filter applies to files found in a directory; a file
  // named directly to `load` is read whatever its ending.
  const std::string name = file.filename().string();
  return name.ends_with(".yaml") || name.ends_with(".yml") || name.ends_with(".json");
}

// The documents of one file's text. A .json file that is one JSON text reads as JSON (its
// numbers keep JSON's meaning); anything else as a YAML stream, which JSON also is.
std::vector<Value> parse_documents(const std::string& file, const std::string& text) {
  if (file.ends_with(".json")) {
    try {
      return {json::parse(text)};
    } catch (const json::ParseError&) {
      // Not strict JSON; YAML may still read it, and reports its own error.
    }
  }
  try {
    return yaml::load_all(text);
  } catch (const yaml::YamlError& e) {
    std::string error = e.what();
    // Drops the library's own prefix of six characters, since the message below already says YAML.
    if (error.starts_with("yaml: ")) error.erase(0, 6);
    throw CliError(file + ": not valid YAML: " + error);
  }
}

void add_one(Value document, const std::string& file, std::vector<Document>& out) {
  if (!document.is_object() || !document.contains("kind") || document["kind"].is_null()) {
    throw CliError(file + ": a document without `kind`");
  }
  // The alias is rewritten inside the document as well as in the local copy, so that sorting and
  // later readers meet a single spelling.
  std::string kind = text_of(document["kind"]);
  if (kind == "Agent") {
    kind = "AgentBundle";
    document.set("kind", kind);
  }
  if (order_of(kind) == ORDER.size()) {
    throw CliError(file + ": unknown kind '" + visible(kind, Lines::Replace) +
                   "' (expected one of Provider, Guardrail, Policy, AgentBundle, Trigger)");
  }
  // This reference points into `document`, so it must not be used once the document is moved into
  // `out` at the end.
  const Value& name = document["metadata"]["name"];
  if (!name.is_string() || name.as_string().empty()) {
    throw CliError(file + ": metadata.name is required");
  }
  // Bundles are exempt from this check and the next one: their name need not be addressable and
  // their `spec` is not looked at here. For the other kinds a missing or null `spec` passes.
  if (kind != "AgentBundle" && !addressable(name.as_string())) {
    throw CliError(file + ": metadata.name '" + name.as_string() + "' cannot name a resource");
  }
  if (kind != "AgentBundle" && !document["spec"].is_null() && !document["spec"].is_object()) {
    throw CliError(file + ": " + visible(kind + "/" + name.as_string(), Lines::Replace) +
                   ": `spec` must be a mapping");
  }
  out.push_back(Document{std::move(document), file});
}

// Every file under `root` with a resource file name, hidden ones included, in sorted path
// order (component by component).
std::vector<fs::path> resource_files(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With an error code the walk does not throw; a failure ends the loop and is raised after it, so
  // a partly read tree is never returned as if it were whole. Links to directories are not
  // entered, while a link to a regular file counts as a file.
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;  // a dangling link with a resource file name is no file: skipped
    if (resource_file_name(it->path()) && it->is_regular_file(kind_ec)) {
      files.push_back(it->path());
    }
  }
  if (ec) throw CliError(root.string() + ": " + ec.message());
  // Paths compare by component, not as plain text: `a/x.yaml` comes before `a-b/x.yaml`, although
  // '-' sorts before '/' as a character.
  std::sort(files.begin(), files.end());
  return files;
}

// ---- comparing ----

bool empty_value(const Value& v) {
  // Null, "", [] and {} count as empty; false and 0 do not, since they are values somebody can
  // mean.
  if (v.is_string()) return v.as_string().empty();
  if (v.is_array()) return v.as_array().empty();
  if (v.is_object()) return v.as_object().empty();
  return v.is_null();
}

std::string action_cell(const Console& con, const std::string& action) {
  if (action == "refused" || action == "skipped") return state(con, action);
  if (action == "create") return paint(con, action, "green");
  if (action == "update") return paint(con, action, "yellow");
  return paint(con, action, "dim");
}

}  // namespace

// ---- the module's operations ----

std::size_t max_file_bytes(const Console& con) {
  return mib_setting(con, "ORVA_MAX_FILE_MB", DEFAULT_MAX_FILE, "256");
}

std::size_t parallel_reads(const Console& con) {
  const std::string text = con.get_or_empty("ORVA_PARALLEL");
  if (text.empty()) return DEFAULT_PARALLEL;
  // The length limit keeps `std::stoul` from overflowing, and the digit test refuses signs, spaces
  // and trailing letters, which it would otherwise accept. Anything refused becomes 0 and fails
  // the range check below, so "12a" and "0008" are errors just as "0" is. Empty text has to return
  // earlier because `std::stoul` throws on it.
  const bool digits = text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
  const unsigned long n = digits ? std::stoul(text) : 0;
  if (n == 0 || n > MAX_PARALLEL)
    throw CliError("ORVA_PARALLEL '" + text + "': give a whole number of requests from 1 to " +
                       std::to_string(MAX_PARALLEL) + ", such as 8",
                   EXIT_INVALID);
  return n;
}

std::string read_text_file(const std::string& file, int code, std::size_t max_file) {
  // Reads `errno` when it is called, so it must be called straight after the system call that
  // failed.
  auto failed = [&] { return CliError(file + ": " + std::strerror(errno), code); };
  auto too_large = [&] {
    return CliError(file + ": larger than " + std::to_string(max_file >> 20) +
                        " MiB — ORVA_MAX_FILE_MB raises the limit",
                    code);
  };
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw failed();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw failed();
  std::string text;
  // For a regular file the declared size allows an early refusal and a single allocation. It is
  // only a first check; the one in the loop enforces the limit on the bytes really read. A file of
  // exactly `max_file` bytes is accepted.
  if (S_ISREG(st.st_mode)) {
    if (static_cast<std::uintmax_t>(st.st_size) > max_file) throw too_large();
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A signal interrupted the read before any byte arrived, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failed();
    if (n == 0) return text;
    // A file may grow while it is read, and a pipe or device declares no size at all.
    if (text.size() + static_cast<std::size_t>(n) > max_file) throw too_large();
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// Unwraps one level only: a list inside a list reaches `add_one` and is refused as an unknown
// kind. A list whose `items` is not an array adds nothing and raises no error.
void add_document(json::Value document, const std::string& file, std::vector<Document>& out) {
  if (document.is_object() && document["kind"].is_string() &&
      document["kind"].as_string() == "AgentBundleList") {
    const Value& items = document["items"];
    if (!items.is_array()) return;
    for (const Value& item : items.as_array()) add_one(item, file, out);
    return;
  }
  add_one(std::move(document), file, out);
}

std::vector<Document> load(const std::string& path, std::size_t max_file) {
  const fs::path root(path);
  std::error_code ec;
  const fs::file_status st = fs::status(root, ec);
  if (!fs::exists(st)) throw CliError(path + ": no such file or directory");
  const std::vector<fs::path> files =
      fs::is_directory(st) ? resource_files(root) : std::vector<fs::path>{root};
  std::vector<Document> documents;
  for (const fs::path& file : files) {
    const std::string name = file.string();
    for (Value& document : parse_documents(name, read_text_file(name, EXIT_ERROR, max_file))) {
      if (document.is_null()) continue;  // an empty document
      add_document(std::move(document), name, documents);
    }
  }
  // The sort must be stable so that documents of one kind keep their path order and their order
  // within a file. With a Trigger in a.yaml and Providers in b.yaml and c.yaml, the result is b,
  // c, a. Duplicates are kept.
  std::stable_sort(documents.begin(), documents.end(), [](const Document& a, const Document& b) {
    return order_of(a.kind()) < order_of(b.kind());
  });
  return documents;
}

// Builds the shape `add_one` accepts, so an exported document can be loaded again. The name goes
// under `metadata`, which is why `project` leaves it out of the spec.
json::Value doc(std::string_view kind, std::string_view name, json::Value spec) {
  Value d = Value::object();
  d.set("apiVersion", API_VERSION);
  d.set("kind", kind);
  d.member("metadata").set("name", name);
  d.set("spec", std::move(spec));
  return d;
}

// Without `fields` every field passes except the secret and request-only ones; an empty list, by
// contrast, lets none through. Being listed in `fields` does not bring a secret field back. A
// value that is not an object gives an empty object.
json::Value project(const json::Value& object,
                    const std::optional<std::vector<std::string>>& fields) {
  Value out = Value::object();
  if (!object.is_object()) return out;
  for (const auto& [field, value] : object.as_object()) {
    if (is_secret_field(field) || request_only(field)) continue;
    if (fields && std::find(fields->begin(), fields->end(), field) == fields->end()) continue;
    out.set(field, value);
  }
  return out;
}

// Prints the report and derives the exit code from its rows. A refusal outranks pending work: a
// dry run with one create and one refused gives `EXIT_ERROR`, not `EXIT_PENDING`. Outside a dry
// run, creates and updates are finished work and give `EXIT_OK`.
int _report_apply(Console& con, std::string_view fmt, const json::Value& report) {
  const bool dry_run = report["dry_run"].is_bool() && report["dry_run"].as_bool();
  bool refused = false;
  bool pending = false;
  std::vector<Row> rows;
  for (const Value& r : report["results"].as_array()) {
    const std::string action = r.get_string("action");
    refused = refused || action == "refused";
    pending = pending || action == "create" || action == "update";
    rows.push_back({visible(r.get_string("resource"), Lines::Replace), action_cell(con, action),
                    visible(r.get_string("detail"), Lines::Replace)});
  }
  emit(con, fmt, report,
       std::vector<std::string>{"resource", dry_run ? "plan" : "result", "detail"}, rows);
  // A structured format already carries the summary within the report; the other formats get it as
  // a line such as "dry run: 2 create, 1 update".
  if (!structured(fmt)) {
    std::vector<std::string> counts;  // the summary's members are sorted by action already
    for (const auto& [action, count] : report["summary"].as_object()) {
      counts.push_back(text_of(count) + " " + action);
    }
    note(con, std::string(dry_run ? "dry run: " : "applied: ") +
                  (counts.empty() ? "nothing" : joined(counts, ", ")));
  }
  if (refused) return EXIT_ERROR;
  if (dry_run && pending) return EXIT_PENDING;
  return EXIT_OK;
}

// Collects the fields to compare, the file's first, then pairs both sides' values. A null
// `current` means the resource does not exist yet, and all the collected fields then count as
// changed.
Compared _compared(const json::Value& spec, const json::Value* current,
                   const std::optional<json::Value>& properties) {
  std::vector<std::string> fields;
  auto add = [&](const std::string& field) {
    if (request_only(field)) return;
    if (std::find(fields.begin(), fields.end(), field) == fields.end()) fields.push_back(field);
  };
  if (spec.is_object()) {
    for (const auto& [field, value] : spec.as_object()) add(field);
  }
  // Adds fields the server holds but the file omits, so that removing a setting from a file shows
  // up as a change. Without `properties` only the file's own fields are compared. A secret field
  // enters only when the file gives it.
  if (current && properties && properties->is_object()) {
    for (const auto& [field, schema] : properties->as_object()) {
      if (!is_secret_field(field) && current->contains(field)) add(field);
    }
  }
  Compared pair;
  for (const std::string& field : fields) {
    const Value* given = spec.find(field);
    Value file = given ? *given : Value();
    // An omitted field stands for its schema default. With a default of 30, a server value of 60
    // is a change and 30 is not; with no default the file side is null, which equals an empty
    // server value.
    if (!given && properties) file = (*properties)[field]["default"];
    Value server = current ? (*current)[field] : Value();
    // The test for `current` is needed because an empty file value would otherwise equal the
    // absent server side. The comparison must also precede the moves below, which empty both
    // values.
    if (!current || !_same(server, file)) pair.changed.push_back(field);
    pair.server.set(field, std::move(server));
    pair.file.set(field, std::move(file));
  }
  return pair;
}

bool _same(const json::Value& a, const json::Value& b) {
  const bool a_empty = empty_value(a);
  const bool b_empty = empty_value(b);
  // Empty values of different types are equal, so null matches []; an empty value never equals a
  // non-empty one.
  if (a_empty || b_empty) return a_empty && b_empty;
  return json::write_canonical(a) == json::write_canonical(b);
}

// A resource that does not exist is compared with empty text, so its content appears as added
// lines. The returned text has no final newline, because separators go before each later line.
std::string _diff(const Console& con, std::string_view label, const Compared& pair, bool exists) {
  const std::string from = exists ? to_yaml(pair.server) : "";
  const std::string text = unified_diff(from, to_yaml(pair.file), std::string(label) + " (server)",
                                        std::string(label) + " (file)");
  std::string out;
  std::size_t start = 0;
  for (int line = 0; start < text.size(); ++line) {
    const std::size_t nl = text.find('\n', start);
    // The loop relies on every line, the last included, ending in a newline: `nl` is used
    // unchecked for both the length and the next start.
    const std::string_view l(text.data() + start, nl - start);
    start = nl + 1;
    if (!out.empty()) out.push_back('\n');
    // The two header lines stand first, naming the resource; below them a hunk's lines are the
    // two sides' text, its "@@" line orva's own.
    const bool side = line >= 2 && !l.starts_with("@@");
    const std::string shown =
        side ? from_outside(con, l) : visible(masked(con, l, {std::string(label)}), Lines::Keep);
    // The colour follows the raw line, not the displayed one. The headers begin with the same
    // signs as changed lines, hence the line count.
    if (line >= 2 && l.starts_with('+')) {
      out += paint(con, shown, "green", Stream::Err);
    } else if (line >= 2 && l.starts_with('-')) {
      out += paint(con, shown, "red", Stream::Err);
    } else {
      out += shown;
    }
  }
  return out;
}

// Judges a field by the end of its name, ignoring case: `Client_Secret` matches, while
// `max_tokens` and `secret_ref` do not.
bool is_secret_field(std::string_view name) {
  std::string lower(name);
  // The cast to unsigned char is required, since `std::tolower` is undefined for negative values
  // other than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.ends_with("_ref")) return false;
  for (std::string_view end : {"api_key", "secret", "password", "token", "credentials_json",
                               "access_key_id", "private_key"}) {
    if (lower.ends_with(end)) return true;
  }
  return false;
}

// Replaces each UTF-8 character outside the kept set with one underscore, so "é/a" becomes "__a".
// Different names can give the same result ("a/b" and "a b" both give "a_b"), so callers must
// handle collisions. The result is ASCII and can be cut at any byte.
std::string _safe(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    out.push_back(kept ? static_cast<char>(c) : '_');
  }
  return out;
}

// Names what is still to be done for a row; an empty result means nothing. A true `created`
// settles it as "create" without looking at the plan.
std::vector<std::string> _pending(const json::Value& row) {
  const json::Value* created = row.find("created");
  if (created && created->is_bool() && created->as_bool()) return {"create"};
  std::vector<std::string> pending;
  const json::Value* plan = row.find("plan");
  if (!plan || !plan->is_object()) return pending;
  for (const auto& [section, value] : plan->as_object()) {
    if (!value.is_object()) continue;
    const json::Value* action = value.find("action");
    // Only an explicit "noop" clears a section; one whose action is missing or not a string stays
    // pending. A plan with `a` at "update" and `b` at "noop" gives just `a`.
    if (action && action->is_string() && action->as_string() == "noop") continue;
    pending.push_back(section);
  }
  return pending;
}

}  // namespace vantrel::cli
