#include "cli/gitops/gitops.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/base/cli_error.h"
#include "cli/base/unique_fd.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/unified_diff.h"
#include "cli/output/values.h"
#include "cli/store/atomic_file.h"
#include "vantrel/json/json.h"
#include "vantrel/yaml/yaml.h"

namespace vantrel::cli {

const char* const API_VERSION = "vantrel.io/v1";

const std::vector<std::string> ORDER = {"Provider", "Guardrail", "Policy", "AgentBundle",
                                        "Trigger"};

namespace {

namespace fs = std::filesystem;
using json::Value;

constexpr const char* NOT_SUPPORTED = "not supported by this server version";
constexpr const char* EXPORT_PATH = "/api/export";
constexpr const char* BUNDLE_APPLY_PATH = "/api/agents/apply";

// A kind written with a PUT of its record.
struct Kind {
  const char* kind;
  const char* directory;
  const char* list_path;
  const char* listing_key;
};

const Kind KINDS[] = {
    {"Provider", "providers", "/api/llm/providers", "providers"},
    {"Guardrail", "guardrails", "/api/guardrails", "guardrails"},
    {"Policy", "policies", "/api/policies", "policies"},
    {"Trigger", "triggers", "/api/triggers", "triggers"},
};

const Kind* put_kind(std::string_view kind) {
  for (const Kind& k : KINDS) {
    if (kind == k.kind) return &k;
  }
  return nullptr;
}

std::string item_path(const Kind& k, std::string_view name) {
  return std::string(k.list_path) + "/" + q(name);
}

// Whether a name can stand as one path segment: the HTTP layer resolves "." and ".." segments
// away (they would address another resource), and q() leaves dots as they are.
bool addressable(std::string_view name) { return name != "." && name != ".."; }

// The route as the API description names it, for the lookups that concern the kind as a whole.
std::string item_template(const Kind& k) { return std::string(k.list_path) + "/{name}"; }

// Fields of the request, not of the resource: never exported, never compared.
bool request_only(std::string_view field) {
  return field == "name" || field == "reason" || field == "update_mask";
}

std::size_t order_of(std::string_view kind) {
  return static_cast<std::size_t>(std::find(ORDER.begin(), ORDER.end(), kind) - ORDER.begin());
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out.append(separator);
    out.append(item);
  }
  return out;
}

// ---- loading ----

bool resource_file_name(const fs::path& file) {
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
    if (error.starts_with("yaml: ")) error.erase(0, 6);
    throw CliError(file + ": not valid YAML: " + error);
  }
}

void add_one(Value document, const std::string& file, std::vector<Document>& out) {
  if (!document.is_object() || !document.contains("kind") || document["kind"].is_null()) {
    throw CliError(file + ": a document without `kind`");
  }
  std::string kind = text_of(document["kind"]);
  if (kind == "Agent") {
    kind = "AgentBundle";
    document.set("kind", kind);
  }
  if (order_of(kind) == ORDER.size()) {
    throw CliError(file + ": unknown kind '" + visible(kind, Lines::Replace) +
                   "' (expected one of Provider, Guardrail, Policy, AgentBundle, Trigger)");
  }
  const Value& name = document["metadata"]["name"];
  if (!name.is_string() || name.as_string().empty()) {
    throw CliError(file + ": metadata.name is required");
  }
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
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;  // a dangling link with a resource file name is no file: skipped
    if (resource_file_name(it->path()) && it->is_regular_file(kind_ec)) {
      files.push_back(it->path());
    }
  }
  if (ec) throw CliError(root.string() + ": " + ec.message());
  std::sort(files.begin(), files.end());
  return files;
}

// ---- comparing ----

bool empty_value(const Value& v) {
  if (v.is_string()) return v.as_string().empty();
  if (v.is_array()) return v.as_array().empty();
  if (v.is_object()) return v.as_object().empty();
  return v.is_null();
}

// ---- export ----

// The names of a listing: the keys of an object, or the `name` of each object in a list, as
// text; sorted by code point. A name that cannot be addressed is left out.
std::vector<std::string> _names(const Value& listing) {
  std::vector<std::string> names;
  if (listing.is_object()) {
    for (const auto& [key, value] : listing.as_object()) {
      if (!key.empty() && addressable(key)) names.push_back(key);
    }
  } else if (listing.is_array()) {
    for (const Value& item : listing.as_array()) {
      if (!item.is_object()) continue;
      std::string name = text_of(item["name"]);
      if (!name.empty() && addressable(name)) names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Writes the files of one export, warning when a file name is taken by an earlier name.
class ExportWriter {
 public:
  ExportWriter(Console& con, fs::path root) : con_(con), root_(std::move(root)) {}

  void write(const std::string& directory, const std::string& name, const Value& document) {
    const fs::path dir = root_ / directory;
    fs::create_directories(dir);
    const std::string file = _safe(name) + ".yaml";
    auto [it, fresh] = owners_.try_emplace(directory + "/" + file, name);
    if (!fresh && it->second != name) {
      note(con_, "warning: '" + visible(it->second, Lines::Replace) + "' and '" +
                     visible(name, Lines::Replace) + "' are both written to " +
                     (dir / file).string() + "; it holds '" + visible(name, Lines::Replace) + "'");
      it->second = name;
    }
    replace_file(dir / file, to_yaml(document) + "\n");
  }

 private:
  Console& con_;
  fs::path root_;
  std::map<std::string, std::string> owners_;  // file below the root -> the name it holds
};

bool chosen(const std::vector<std::string>& kinds, std::string_view kind) {
  if (kinds.empty()) return true;
  for (const std::string& k : kinds) {
    if (k == kind || (k == "Agent" && kind == "AgentBundle")) return true;
  }
  return false;
}

// ---- applying ----

std::string refusal_text(const Value& refusal) {
  const Value& detail = refusal["detail"];
  if (detail.is_string()) return detail.as_string();
  if (detail.is_object() && detail["message"].is_string()) return detail["message"].as_string();
  if (detail.is_null()) return "refused by the server";
  return cell(detail);
}

Value result(const std::string& resource, std::string_view action, const std::string& detail) {
  Value r = Value::object();
  r.set("resource", resource);
  r.set("action", std::string(action));
  r.set("detail", detail);
  return r;
}

void apply_bundle(Session& s, const Document& d, ApplyMode mode, const std::string& reason,
                  Value& results) {
  if (!s.supports("POST", BUNDLE_APPLY_PATH)) {
    results.push_back(result(d.label(), "skipped", NOT_SUPPORTED));
    return;
  }
  Value body = Value::object();
  body.set("bundle", d.body);
  body.set("dry_run", mode == ApplyMode::DryRun);
  body.set("reason", reason);
  const Value answer = s.post(BUNDLE_APPLY_PATH, body);
  const Value& rows = answer["agents"];
  if (!rows.is_array()) return;
  for (const Value& row : rows.as_array()) {
    const std::string resource = "AgentBundle/" + text_of(row["agent"]);
    if (row["valid"].is_bool() && !row["valid"].as_bool()) {
      results.push_back(result(resource, "refused", refusal_text(row["refusal"])));
      continue;
    }
    std::vector<std::string> changes;
    if (mode == ApplyMode::DryRun) {
      changes = _pending(row);
    } else if (row["created"].is_bool() && row["created"].as_bool()) {
      changes = {"create"};
    } else if (row["changed"].is_array()) {
      for (const Value& c : row["changed"].as_array()) changes.push_back(text_of(c));
    }
    std::vector<std::string> detail;
    for (const std::string& c : changes) {
      if (c != "create") detail.push_back(c);
    }
    const char* action = changes.empty()                                 ? "unchanged"
                         : changes == std::vector<std::string>{"create"} ? "create"
                                                                         : "update";
    if (mode == ApplyMode::DryRun && std::string_view(action) == "update") {
      note(s.console(), "~ " + visible(d.label(), Lines::Replace) + ": server plan changes " +
                            visible(joined(changes, ", "), Lines::Replace));
    }
    results.push_back(result(resource, action, joined(detail, ", ")));
  }
}

// The record stored at `path`: nullopt for a 404 (not created yet), the answer of a 200 (an
// empty or non-object answer as {}); any other status fails through the usual mapping.
std::optional<Value> stored_record(Session& s, const std::string& path) {
  const HttpResponse got = s.request_raw("GET", path);
  if (got.status == 404) return std::nullopt;
  if (got.status == 200) {
    if (got.body.find_first_not_of(" \t\r\n") == std::string::npos) return Value::object();
    Value record = _checked(got, path);
    return record.is_object() ? std::move(record) : Value::object();
  }
  (void)_checked(got, path);  // throws for 400 and above
  throw CliError(path + " failed (" + std::to_string(got.status) + "): " + _detail(got),
                 _status_code(got.status));
}

void apply_put(Session& s, const Kind& k, const Document& d, ApplyMode mode,
               const std::string& reason, Value& results) {
  const std::string label = d.label();
  const std::string path = item_path(k, d.name());
  if (!s.supports("PUT", path)) {
    results.push_back(result(label, "skipped", NOT_SUPPORTED));
    return;
  }
  const Value spec = d.body["spec"].is_object() ? d.body["spec"] : Value::object();
  std::vector<std::string> secrets;
  for (const auto& [field, value] : spec.as_object()) {
    if (is_secret_field(field)) secrets.push_back(field);
  }
  if (!secrets.empty()) {
    // Files may come from anyone with access to the repository: their text is shown visibly.
    throw CliError(d.file + ": " + visible(label, Lines::Replace) +
                   " carries secret value field(s) " +
                   visible(joined(secrets, ", "), Lines::Replace) +
                   " — reference a stored secret (…_ref, or `orva secrets set`) instead of "
                   "putting a value in Git");
  }
  const std::optional<Value> current = stored_record(s, path);
  const std::optional<Value> properties = s.body_properties("PUT", path);
  const Compared pair = _compared(spec, current ? &*current : nullptr, properties);
  if (current && pair.changed.empty()) {
    results.push_back(result(label, "unchanged", ""));
    return;
  }
  if (mode == ApplyMode::DryRun) {
    const std::string diff = _diff(s.console(), label, pair, current.has_value());
    if (!diff.empty()) note(s.console(), diff);
  } else {
    Value body = spec;
    if (!reason.empty() && properties && properties->contains("reason")) body.set("reason", reason);
    (void)s.put(path, body);
  }
  results.push_back(
      result(label, current ? "update" : "create", current ? joined(pair.changed, ", ") : ""));
}

std::string action_cell(const Console& con, const std::string& action) {
  if (action == "refused" || action == "skipped") return state(con, action);
  if (action == "create") return paint(con, action, "green");
  if (action == "update") return paint(con, action, "yellow");
  return paint(con, action, "dim");
}

}  // namespace

// ---- the module's operations ----

json::Value export_resources(Session& s, const std::string& directory,
                             const std::vector<std::string>& kinds,
                             const std::function<void(std::size_t written)>& on_written) {
  std::size_t count = 0;
  auto wrote = [&] {
    if (on_written) on_written(++count);
  };
  const fs::path root(directory);
  fs::create_directories(root);
  ExportWriter writer(s.console(), root);
  Value written = Value::object();
  Value skipped = Value::object();
  for (const std::string& kind : ORDER) {
    if (!chosen(kinds, kind)) continue;
    if (kind == "AgentBundle") {
      if (!s.supports("GET", EXPORT_PATH)) {
        skipped.set(kind, NOT_SUPPORTED);
        continue;
      }
      const Value answer = s.get(EXPORT_PATH);
      Value& names = written.set(kind, Value::array());
      const bool list =
          answer["kind"].is_string() && answer["kind"].as_string() == "AgentBundleList";
      const Value bundles = list ? answer["items"] : Value(json::Array{answer});
      if (!bundles.is_array()) continue;
      for (const Value& bundle : bundles.as_array()) {
        const Value& name = bundle["metadata"]["name"];
        if (!name.is_string() || name.as_string().empty()) continue;
        writer.write("agents", name.as_string(), bundle);
        names.push_back(name);
        wrote();
      }
      continue;
    }
    const Kind& k = *put_kind(kind);
    if (!s.supports("GET", k.list_path) || !s.supports("PUT", item_template(k))) {
      skipped.set(kind, NOT_SUPPORTED);
      continue;
    }
    const std::optional<std::vector<std::string>> fields = s.body_fields("PUT", item_template(k));
    const Value listing = s.get(k.list_path);
    Value& names = written.set(kind, Value::array());
    for (const std::string& name : _names(listing[k.listing_key])) {
      const Value item = s.get(item_path(k, name));
      const Value spec = project(item.is_object() ? item : Value::object(), fields);
      writer.write(k.directory, name, doc(kind, name, spec));
      names.push_back(name);
      wrote();
    }
  }
  Value summary = Value::object();
  summary.set("directory", directory);
  summary.set("written", std::move(written));
  summary.set("skipped", std::move(skipped));
  return summary;
}

std::size_t max_file_bytes(const Console& con) {
  const std::string text = con.get_or_empty("ORVA_MAX_FILE_MB");
  if (text.empty()) return DEFAULT_MAX_FILE;
  const bool digits = text.size() <= 7 && text.find_first_not_of("0123456789") == std::string::npos;
  const unsigned long mb = digits ? std::stoul(text) : 0;
  if (mb == 0)
    throw CliError("ORVA_MAX_FILE_MB '" + text + "': give a whole number of MiB, such as 256",
                   EXIT_INVALID);
  return static_cast<std::size_t>(mb) << 20;
}

std::string read_text_file(const std::string& file, int code, std::size_t max_file) {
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
  if (S_ISREG(st.st_mode)) {
    if (static_cast<std::uintmax_t>(st.st_size) > max_file) throw too_large();
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failed();
    if (n == 0) return text;
    // A file may grow while it is read, and a pipe or device declares no size at all.
    if (text.size() + static_cast<std::size_t>(n) > max_file) throw too_large();
    text.append(buf, static_cast<std::size_t>(n));
  }
}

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
  std::stable_sort(documents.begin(), documents.end(), [](const Document& a, const Document& b) {
    return order_of(a.kind()) < order_of(b.kind());
  });
  return documents;
}

json::Value apply(Session& s, const std::vector<Document>& documents, ApplyMode mode,
                  const std::string& reason, const std::function<void(std::size_t done)>& on_done) {
  Value results = Value::array();
  std::size_t done = 0;
  for (const Document& d : documents) {
    if (const Kind* k = put_kind(d.kind())) {
      apply_put(s, *k, d, mode, reason, results);
    } else {
      apply_bundle(s, d, mode, reason, results);
    }
    if (on_done) on_done(++done);
  }
  std::map<std::string, std::int64_t> counts;
  for (const Value& r : results.as_array()) ++counts[r["action"].as_string()];
  Value summary = Value::object();
  for (const auto& [action, count] : counts) summary.set(action, count);
  Value report = Value::object();
  report.set("dry_run", mode == ApplyMode::DryRun);
  report.set("results", std::move(results));
  report.set("summary", std::move(summary));
  return report;
}

json::Value doc(std::string_view kind, std::string_view name, json::Value spec) {
  Value d = Value::object();
  d.set("apiVersion", API_VERSION);
  d.set("kind", kind);
  d.member("metadata").set("name", name);
  d.set("spec", std::move(spec));
  return d;
}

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
  if (current && properties && properties->is_object()) {
    for (const auto& [field, schema] : properties->as_object()) {
      if (!is_secret_field(field) && current->contains(field)) add(field);
    }
  }
  Compared pair;
  for (const std::string& field : fields) {
    const Value* given = spec.find(field);
    Value file = given ? *given : Value();
    if (!given && properties) file = (*properties)[field]["default"];
    Value server = current ? (*current)[field] : Value();
    if (!current || !_same(server, file)) pair.changed.push_back(field);
    pair.server.set(field, std::move(server));
    pair.file.set(field, std::move(file));
  }
  return pair;
}

bool _same(const json::Value& a, const json::Value& b) {
  const bool a_empty = empty_value(a);
  const bool b_empty = empty_value(b);
  if (a_empty || b_empty) return a_empty && b_empty;
  return json::write_canonical(a) == json::write_canonical(b);
}

std::string _diff(const Console& con, std::string_view label, const Compared& pair, bool exists) {
  const std::string from = exists ? to_yaml(pair.server) : "";
  const std::string text = unified_diff(from, to_yaml(pair.file), std::string(label) + " (server)",
                                        std::string(label) + " (file)");
  std::string out;
  std::size_t start = 0;
  for (int line = 0; start < text.size(); ++line) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view l(text.data() + start, nl - start);
    start = nl + 1;
    if (!out.empty()) out.push_back('\n');
    const std::string shown = visible(l, Lines::Keep);
    // The two header lines stand first; below them the first character tells the line's part.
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

bool is_secret_field(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.ends_with("_ref")) return false;
  for (std::string_view end : {"api_key", "secret", "password", "token", "credentials_json",
                               "access_key_id", "private_key"}) {
    if (lower.ends_with(end)) return true;
  }
  return false;
}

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

std::vector<std::string> _pending(const json::Value& row) {
  const json::Value* created = row.find("created");
  if (created && created->is_bool() && created->as_bool()) return {"create"};
  std::vector<std::string> pending;
  const json::Value* plan = row.find("plan");
  if (!plan || !plan->is_object()) return pending;
  for (const auto& [section, value] : plan->as_object()) {
    if (!value.is_object()) continue;
    const json::Value* action = value.find("action");
    if (action && action->is_string() && action->as_string() == "noop") continue;
    pending.push_back(section);
  }
  return pending;
}

}  // namespace vantrel::cli
