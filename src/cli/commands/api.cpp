// `orva api PATH`: an authenticated request to any REST path of the instance, for what no
// command covers yet. The answer is printed whole: pretty JSON (or YAML, or through --jq), any
// other body as it came.
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/base/cli_error.h"
#include "cli/base/command.h"
#include "cli/base/helpers.h"
#include "cli/base/registry.h"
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

std::string read_input(Console& con, const std::string& name) {
  if (name == "-") return std::string(std::istreambuf_iterator<char>(con.in()), {});
  std::ifstream f(name, std::ios::binary);
  if (!f) throw CliError("cannot read '" + name + "'", EXIT_INVALID);
  std::ostringstream text;
  text << f.rdbuf();
  if (f.bad()) throw CliError("cannot read '" + name + "'", EXIT_INVALID);
  return text.str();
}

std::pair<std::string, std::string> split_field(const std::string& field, const char* option) {
  const std::size_t eq = field.find('=');
  if (eq == std::string::npos || eq == 0)
    throw CliError(std::string(option) + " takes KEY=VALUE, not '" + field + "'", EXIT_INVALID);
  return {field.substr(0, eq), field.substr(eq + 1)};
}

// A -F value: true, false, null and JSON numbers typed, @FILE (or @- for stdin) the file's
// text, anything else the text itself.
Value typed_value(Console& con, const std::string& text) {
  if (text == "true") return true;
  if (text == "false") return false;
  if (text == "null") return Value();
  if (text.size() > 1 && text[0] == '@') return read_input(con, text.substr(1));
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

// The answer's body on stdout. A failed answer is printed whole, never through --jq: a filter
// written for the success's shape would turn an error into a plausible-looking null.
void print_body(Args& args, const HttpResponse& resp) {
  if (resp.body.empty()) return;
  const bool failed = resp.status < 200 || resp.status >= 300;
  Value parsed;
  bool is_json = true;
  try {
    parsed = json::parse(resp.body);
  } catch (const json::ParseError&) {
    is_json = false;
  }
  if (!is_json) {
    if (args.con.jq && !failed) throw CliError("--jq: the answer is not JSON");
    args.con.out() << (args.con.stdout_is_tty ? visible(resp.body) : resp.body);
    if (resp.body.back() != '\n') args.con.out() << "\n";
    return;
  }
  if (failed && args.con.jq) {
    args.con.out() << to_json(parsed) << "\n";
    return;
  }
  const std::string fmt = _fmt(args);
  emit(args.con, fmt == "yaml" ? "yaml" : "json", parsed);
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

int cmd_api(Args& args, const ApiOptions& o) {
  const auto given = ordered_fields(o);
  if (!o.input.empty() && !given.empty())
    throw CliError("--input sends the body as it is: it cannot be combined with -f/-F",
                   EXIT_INVALID);
  std::vector<std::pair<std::string, Value>> fields;
  for (const auto& [typed, f] : given) {
    auto [key, value] = split_field(f, typed ? "-F/--typed-field" : "-f/--field");
    fields.emplace_back(key, typed ? typed_value(args.con, value) : Value(value));
  }
  Headers headers;
  for (const std::string& h : o.headers) {
    const std::size_t colon = h.find(':');
    if (colon == std::string::npos || colon == 0)
      throw CliError("-H/--header takes 'Name: value', not '" + h + "'", EXIT_INVALID);
    std::string value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    headers.emplace_back(h.substr(0, colon), value);
  }
  std::optional<std::string> input;
  if (!o.input.empty()) input = read_input(args.con, o.input);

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
      std::string head = "HTTP " + std::to_string(resp.status) + "\n";
      for (const auto& [name, value] : resp.headers)
        head += name + ": " +
                (secret_header(name, value, token) ? "***" : visible(value, Lines::Replace)) + "\n";
      args.con.out() << head << "\n";
    }
    print_body(args, resp);
    s.checked_answer(resp, method, req.path, {});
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
