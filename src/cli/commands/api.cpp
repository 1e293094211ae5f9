// `orva api PATH`: an authenticated request to any REST path of the instance, for what no
// command covers yet. The answer is printed whole: a JSON one (by its Content-Type) as pretty
// JSON (or YAML, or through --jq), any other body as it came.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/command.h"
#include "cli/base/helpers.h"
#include "cli/base/interrupt.h"
#include "cli/base/limits.h"
#include "cli/base/registry.h"
#include "cli/base/unique_fd.h"
#include "cli/client/session.h"
#include "cli/client/url.h"
#include "cli/output/output.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {

namespace {

using json::Value;

struct ApiOptions {
  std::string path;
  std::string method;
  std::vector<std::string> text_words, typed_words;  // -f and -F, each in its own order
  // For the order of -f and -F among each other, which the body keeps.
  const CLI::App* cmd = nullptr;
  const CLI::Option* text_option = nullptr;
  const CLI::Option* typed_option = nullptr;
  std::vector<std::string> headers;  // -H 'Name: value'
  std::string input;                 // --input FILE or -
  bool include = false;
};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// What the body may still take from files and stdin: the run's response cap, shared by every
// -F KEY=@FILE and --input, so that /dev/zero or an endless pipe ends in an error, not in all
// of memory.
struct InputBudget {
  std::size_t cap;
  std::size_t left;
};

// Takes `n` more bytes into `into`, or fails when the body would pass the cap.
void take(std::string& into, const char* data, std::size_t n, InputBudget& budget,
          const std::string& what) {
  if (n > budget.left)
    throw CliError(what + " makes the request body larger than " + size_text(budget.cap) +
                       " — ORVA_MAX_RESPONSE_MB raises the limit",
                   EXIT_INVALID);
  // Grown by doubling, but never past what the cap still allows.
  if (into.size() + n > into.capacity())
    into.reserve(
        std::min(std::max(into.size() + n, into.capacity() * 2), into.size() + budget.left));
  into.append(data, n);
  budget.left -= n;
}

// Everything `fd` gives until its end. Each read waits where Ctrl-C can end it, so a FIFO or a
// pipe that never delivers is interrupted, not waited on for ever.
void read_fd(int fd, std::string& into, InputBudget& budget, const std::string& name,
             const std::string& what) {
  char buf[1 << 16];
  for (;;) {
    wait_readable(fd);
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw CliError("cannot read '" + name + "'", EXIT_INVALID);
    }
    take(into, buf, static_cast<std::size_t>(n), budget, what);
  }
}

std::string read_input(Console& con, const std::string& name, InputBudget& budget) {
  std::string text;
  if (name == "-") {
    const std::string what = "standard input";
    if (con.in_fd >= 0) {
      read_fd(con.in_fd, text, budget, name, what);
      return text;
    }
    char buf[1 << 16];
    while (con.in().read(buf, sizeof buf) || con.in().gcount() > 0)
      take(text, buf, static_cast<std::size_t>(con.in().gcount()), budget, what);
    return text;
  }
  // Not blocking in open(): a FIFO without a writer yet is waited for where Ctrl-C ends it.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    check_interrupt();
    throw CliError("cannot read '" + name + "'", EXIT_INVALID);
  }
  UniqueFd file(fd);
  read_fd(file.get(), text, budget, name, "'" + name + "'");
  return text;
}

std::pair<std::string, std::string> split_field(const std::string& field, const char* option) {
  const std::size_t eq = field.find('=');
  if (eq == std::string::npos || eq == 0)
    throw CliError(std::string(option) + " takes KEY=VALUE, not '" + field + "'", EXIT_INVALID);
  return {field.substr(0, eq), field.substr(eq + 1)};
}

// A -F value: true, false, null and JSON numbers typed, @FILE (or @- for stdin) the file's
// text, anything else the text itself.
Value typed_value(Console& con, const std::string& text, InputBudget& budget) {
  if (text == "true") return true;
  if (text == "false") return false;
  if (text == "null") return Value();
  if (text.size() > 1 && text[0] == '@') return read_input(con, text.substr(1), budget);
  if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) {
    try {
      Value number = json::parse(text);
      if (number.is_number()) return number;
    } catch (const json::ParseError&) {
    }
  }
  return text;
}

// The text a query parameter carries for a field value.
std::string query_text(const Value& v) {
  if (v.is_string()) return v.as_string();
  return json::write_plain(v);
}

// Whether a response header must not be shown: a cookie, or anything carrying the credential.
bool secret_header(const std::string& name, const std::string& value, const std::string& token) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "set-cookie" || lower == "authorization" || lower == "cookie") return true;
  return !token.empty() && value.find(token) != std::string::npos;
}

// The request path: a path gets its leading "/", an absolute URL must be the environment's
// own origin, since the credential goes with it.
std::string request_path(const Session& s, const std::string& path) {
  if (path.starts_with("http://") || path.starts_with("https://")) {
    const std::string own = url_origin(s.url());
    if (!same_origin(path, s.url()))
      throw CliError("refusing to send the credential to " + url_origin(path) +
                         " — `orva api` only talks to the environment's own origin (" + own + ")",
                     EXIT_INVALID);
    return path;
  }
  return path.starts_with("/") ? path : "/" + path;
}

// Whether a Content-Type names JSON: application/json, or any type ending in "+json".
bool json_type(std::string_view content_type) {
  std::string type(content_type.substr(0, content_type.find(';')));
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  return type == "application/json" || type.ends_with("+json");
}

// A body that is not JSON: to a pipe or a file byte for byte; to a terminal only as text, its
// control characters made visible. Binary bytes never reach a terminal: a successful answer then
// fails with the way out, a failed one leaves the failure to say what happened.
void print_raw(Args& args, const HttpResponse& resp, bool failed) {
  Console& con = args.con;
  if (!con.stdout_is_tty) {
    con.out().write(resp.body.data(), static_cast<std::streamsize>(resp.body.size()));
    return;
  }
  if (!json::valid_utf8(resp.body) || resp.body.find('\0') != std::string::npos) {
    if (failed) return;
    const std::string type = visible(resp.header("Content-Type"), Lines::Replace);
    throw CliError("binary answer of " + std::to_string(resp.body.size()) + " bytes (" +
                       (type.empty() ? "no content type" : type) + "): redirect it to a file",
                   EXIT_ERROR, {type});
  }
  con.out() << visible(resp.body);
  if (resp.body.back() != '\n') con.out() << "\n";
}

// The answer's body on stdout; true when it was JSON and read as such. A failed answer is
// printed whole, never through --jq: a filter written for the success's shape would turn an
// error into a plausible-looking null.
bool print_body(Args& args, const HttpResponse& resp) {
  if (resp.body.empty()) return false;
  const bool failed = resp.status < 200 || resp.status >= 300;
  if (!json_type(resp.header("Content-Type"))) {
    if (args.con.jq && !failed) throw CliError("--jq: the answer is not JSON");
    print_raw(args, resp, failed);
    return false;
  }
  Value parsed;
  try {
    parsed = json::parse(resp.body);
  } catch (const json::ParseError&) {
    // Shown as it came; the checked answer then reports what is wrong with it.
    print_raw(args, resp, true);
    return false;
  }
  if (failed && args.con.jq) {
    args.con.out() << to_json(parsed) << "\n";
    return true;
  }
  const std::string fmt = _fmt(args);
  emit(args.con, fmt == "yaml" ? "yaml" : "json", parsed);
  return true;
}

// The -f and -F words in the order they were given: (typed, KEY=VALUE).
std::vector<std::pair<bool, std::string>> ordered_fields(const ApiOptions& o) {
  std::vector<std::pair<bool, std::string>> out;
  std::size_t text = 0, typed = 0;
  for (const CLI::Option* opt : o.cmd->parse_order()) {
    if (opt == o.text_option && text < o.text_words.size())
      out.emplace_back(false, o.text_words[text++]);
    else if (opt == o.typed_option && typed < o.typed_words.size())
      out.emplace_back(true, o.typed_words[typed++]);
  }
  return out;
}

// -H words as headers, refused before any request when one could not stay one header line.
Headers parse_headers(const ApiOptions& o) {
  Headers headers;
  for (const std::string& h : o.headers) {
    const std::size_t colon = h.find(':');
    if (colon == std::string::npos || colon == 0)
      throw CliError("-H/--header takes 'Name: value', not '" + visible(h, Lines::Replace) + "'",
                     EXIT_INVALID);
    const std::string name = h.substr(0, colon);
    std::string value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    if (!valid_header_name(name))
      throw CliError("-H/--header: '" + visible(name, Lines::Replace) +
                         "' is not a header name (letters, digits and !#$%&'*+-.^_`|~ only)",
                     EXIT_INVALID);
    if (!valid_header_value(value))
      throw CliError("-H/--header '" + name +
                         "': a header value cannot hold a carriage return, line feed or NUL",
                     EXIT_INVALID);
    headers.emplace_back(name, value);
  }
  return headers;
}

int cmd_api(Args& args, const ApiOptions& o) {
  const auto given = ordered_fields(o);
  if (!o.input.empty() && !given.empty())
    throw CliError("--input sends the body as it is: it cannot be combined with -f/-F",
                   EXIT_INVALID);
  const Headers headers = parse_headers(o);
  if (!o.method.empty() && !valid_header_name(o.method))
    throw CliError("-X/--method '" + visible(o.method, Lines::Replace) + "' is not a method name",
                   EXIT_INVALID);
  const std::size_t cap = max_response_bytes(args.con);
  InputBudget budget{cap, cap};
  std::vector<std::pair<std::string, Value>> fields;
  for (const auto& [typed, f] : given) {
    auto [key, value] = split_field(f, typed ? "-F/--typed-field" : "-f/--field");
    fields.emplace_back(key, typed ? typed_value(args.con, value, budget) : Value(value));
  }
  std::optional<std::string> input;
  if (!o.input.empty()) input = read_input(args.con, o.input, budget);
  check_interrupt();  // what was read may be cut short: nothing is sent then

  const std::string method =
      o.method.empty() ? (fields.empty() && !input ? "GET" : "POST") : upper(o.method);
  return _run(args, [&](Session& s) {
    HttpRequest req;
    req.method = method;
    req.path = request_path(s, o.path);
    req.headers = headers;
    if (input) {
      req.body = *input;
    } else if (method == "GET" || method == "DELETE" || method == "HEAD") {
      for (const auto& [key, value] : fields) req.query.emplace_back(key, query_text(value));
    } else if (!fields.empty()) {
      Value body = Value::object();
      for (const auto& [key, value] : fields) body.set(key, value);
      req.body = json::write_plain(body);
      req.content_type = "application/json";
    }
    bool typed = false;
    for (const auto& [name, value] : headers) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      typed = typed || lower == "content-type";
    }
    if (input && !typed) req.content_type = "application/json";
    const HttpResponse resp = s.send(req);
    if (o.include) {
      const std::string token = s.token_source().first;
      std::string head = resp.status_line.empty() ? "HTTP " + std::to_string(resp.status)
                                                  : visible(resp.status_line, Lines::Replace);
      head += "\n";
      for (const auto& [name, value] : resp.headers)
        head += name + ": " +
                (secret_header(name, value, token) ? "***" : visible(value, Lines::Replace)) + "\n";
      args.con.out() << head << "\n";
    }
    const bool was_json = print_body(args, resp);
    const bool ok = resp.status >= 200 && resp.status < 300;
    if (ok && (was_json || !json_type(resp.header("Content-Type")))) return EXIT_OK;
    // Any path may be asked for here, so a 404 is that path's answer, not a route this server
    // version lacks.
    RequestOptions opts;
    opts.not_found = method + " " + req.path.substr(0, req.path.find('?')) + ": not found (404)";
    s.checked_answer(resp, method, req.path, opts);
    return EXIT_OK;
  });
}

}  // namespace

void register_api(Tree& tree) {
  auto o = std::make_shared<ApiOptions>();
  CLI::App* c = tree.command(
      tree.root(), "api", "make an authenticated request to any REST path of the instance",
      [o](Args& a) { return cmd_api(a, *o); }, OptionSet::Connection,
      "Make an authenticated request to any REST path of the instance, for what no command "
      "covers yet. The answer is printed whole; a failed one still prints its body, then exits "
      "with the status of the failure.");
  c->add_option("path", o->path, "the path below the instance URL, e.g. /api/agents")
      ->required()
      ->type_name("PATH");
  c->add_option("-X,--method", o->method, "the HTTP method (default GET, or POST with a body)")
      ->type_name("METHOD");
  o->cmd = c;
  o->text_option = c->add_option("-f,--field", o->text_words,
                                 "a text field KEY=VALUE (repeatable): the query of a "
                                 "GET or DELETE, else a member of the JSON body")
                       ->type_name("KEY=VALUE")
                       ->allow_extra_args(false);
  o->typed_option =
      c->add_option(
           "-F,--typed-field", o->typed_words,
           "a typed field KEY=VALUE: true, false, null and numbers typed, @FILE the file's "
           "text (@- stdin)")
          ->type_name("KEY=VALUE")
          ->allow_extra_args(false);
  c->add_option("-H,--header", o->headers, "an extra request header 'Name: value' (repeatable)")
      ->type_name("HEADER")
      ->allow_extra_args(false);
  c->add_option("--input", o->input, "send this file (- for stdin) as the request body")
      ->type_name("FILE");
  c->add_flag("-i,--include", o->include,
              "print the status line and the response headers first (cookies and credentials "
              "shown as ***)");
}

}  // namespace vantrel::cli
