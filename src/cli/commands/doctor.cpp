// `orva doctor`: the local checks (runtime, configuration folder, credentials file), then the
// chosen instance's (transport, reachability, health, sign-in, version, API description).
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>
#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

#include "cli/base/cli_error.h"
#include "cli/base/helpers.h"
#include "cli/base/registry.h"
#include "cli/client/requests.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/store/config.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {

namespace {

// The oldest C library and libcurl the client supports: those of the oldest long-term Linux
// releases still maintained.
constexpr int MIN_GLIBC[] = {2, 31};
constexpr unsigned MIN_CURL = 0x074400;  // 7.68.0, as curl_version_info's version_num
constexpr const char* MIN_CURL_TEXT = "7.68.0";
constexpr const char* CURL_INSTALL =
    "install libcurl 4 (apt install libcurl4, dnf install libcurl)";

struct Check {
  std::string check;
  std::string result;  // "ok", "warn" or "fail"
  std::string detail;
};
using Checks = std::vector<Check>;

// What the client was built with: the compiler and the C++ standard library.
std::string _built_with() {
#if defined(__clang__)
  std::string s = "clang " __clang_version__;
#elif defined(__GNUC__)
  std::string s = "GCC " __VERSION__;
#else
  std::string s = "C++";
#endif
#if defined(_GLIBCXX_RELEASE)
  s += " and libstdc++ " + std::to_string(_GLIBCXX_RELEASE);
#elif defined(_LIBCPP_VERSION)
  s += " and libc++ " + std::to_string(_LIBCPP_VERSION);
#endif
  return s;
}

// The runtime row: the build, and the C library the client runs on, which must be at least the
// supported minimum.
Check _runtime() {
  std::string detail = "built with " + _built_with();
#if defined(__GLIBC__)
  const char* glibc = gnu_get_libc_version();
  int major = 0, minor = 0;
  std::sscanf(glibc, "%d.%d", &major, &minor);
  detail += "; running on glibc " + std::string(glibc);
  if (major < MIN_GLIBC[0] || (major == MIN_GLIBC[0] && minor < MIN_GLIBC[1])) {
    return {"runtime", "fail",
            detail + " — needs at least glibc " + std::to_string(MIN_GLIBC[0]) + "." +
                std::to_string(MIN_GLIBC[1])};
  }
#endif
  return {"runtime", "ok", detail};
}

// libcurl is opened on first use rather than linked, so whether it is there is a run-time fact.
Check _libcurl() {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  if (curl == nullptr) return {"libcurl", "fail", std::string("missing — ") + CURL_INSTALL};
  if (curl->version_num < MIN_CURL) {
    return {"libcurl", "fail",
            std::string("missing — ") + curl->version + " is older than " + MIN_CURL_TEXT + "; " +
                CURL_INSTALL};
  }
  return {"libcurl", "ok", "installed"};
}

void _local_checks(Console& con, Checks& out) {
  out.push_back(_runtime());
  // libyaml is linked; libcurl alone is loaded at run time.
  out.push_back(_libcurl());

  const std::filesystem::path home = config::home(con);
  std::error_code ec;
  if (std::filesystem::is_directory(home, ec)) {
    out.push_back({"config dir", "ok", home.string()});
  } else {
    out.push_back({"config dir", "warn", home.string() + " (created on first login)"});
  }

  std::optional<unsigned> mode = config::credentials_mode(con);
  if (!mode) {
    out.push_back({"credentials file", "warn", "none yet — orva auth login"});
  } else {
    char octal[16];
    std::snprintf(octal, sizeof octal, "0o%o", *mode);
    if ((*mode & 077) == 0) {
      out.push_back({"credentials file", "ok", std::string("mode ") + octal});
    } else {
      out.push_back({"credentials file", "fail",
                     std::string("mode ") + octal + " — too open; chmod 600 " +
                         config::credentials_path(con).string()});
    }
  }

  // A file that cannot be read is reported here; the checks go on without it.
  std::optional<std::string> problem;
  (void)config::load_config(con, problem);
  if (problem) out.push_back({"config file", "fail", *problem});
  problem.reset();
  (void)config::load_credentials(con, problem);
  if (problem) out.push_back({"credentials file", "fail", *problem});

  if (con.get("NO_COLOR")) out.push_back({"colour", "ok", "disabled by NO_COLOR"});
}

bool _plain_http_to_remote(const std::string& url) {
  std::string scheme = url.substr(0, 7);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http://") return false;
  for (const char* local : {"127.0.0.1", "localhost", "[::1]"}) {
    if (url.find(local) != std::string::npos) return false;
  }
  return true;
}

// Reachability and server health; false when the server could not be reached or its health
// answer not read, and the checks end.
bool _server_checks(Session& session, Checks& out) {
  const Console& con = session.console();
  HttpRequest req;
  req.path = "/api/health";
  HttpResponse r;
  json::Value health;
  double ms = 0;
  try {
    auto start = std::chrono::steady_clock::now();
    r = session.anonymous().send(req);
    ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (r.body.find_first_not_of(" \t\r\n") != std::string::npos) health = json::parse(r.body);
  } catch (const TransportError& e) {
    out.push_back({"reachability", "fail", e.kind() + ": " + from_outside(con, e.what())});
    return false;
  } catch (const json::ParseError& e) {
    out.push_back(
        {"reachability", "fail", "malformed health answer: " + from_outside(con, e.what())});
    return false;
  }
  out.push_back(
      {"reachability", r.status == 200 || r.status == 503 ? "ok" : "fail",
       "HTTP " + std::to_string(r.status) + " in " + std::to_string(std::llround(ms)) + " ms"});
  if (health.is_null()) {
    out.push_back({"server health", "fail", "no body"});
  } else {
    const json::Value& status = std::as_const(health)["status"];
    out.push_back({"server health", state_word(status),
                   status.is_null() ? "?" : from_outside(con, cell(status))});
  }
  return true;
}

void _account_checks(Session& session, Checks& out) {
  const Console& con = session.console();
  auto [token, source] = session.token_source();
  const bool signed_in = !token.empty();
  if (!signed_in) {
    out.push_back({"auth", "warn", "not logged in — orva auth login"});
  } else {
    const json::Value me = session.get("/api/me");
    out.push_back({"auth", "ok",
                   from_outside(con, cell(me["username"])) + " [" +
                       from_outside(con, cell(me["role"])) + "] via " + config::token_kind(token) +
                       " from " + source});
  }

  // Signed in only when there is a credential: without one the version is still worth knowing.
  RequestOptions health_opts;
  health_opts.auth = signed_in;
  HttpResponse h = session.request_raw("GET", "/api/health", std::nullopt, health_opts);
  const json::Value version = unchecked_json(h)["version"];
  const std::string server = version.is_null() ? "?" : from_outside(con, cell(version));
  out.push_back({"version", server == ORVA_CLIENT_VERSION ? "ok" : "warn",
                 std::string("client ") + ORVA_CLIENT_VERSION + ", server " + server});

  const json::Value& paths = session.openapi()["paths"];
  if (paths.is_object() && !paths.empty()) {
    out.push_back({"api schema", "ok", std::to_string(paths.size()) + " endpoints"});
  } else {
    out.push_back(
        {"api schema", "warn", "openapi.json unavailable; unsupported-feature checks are off"});
  }
}

int cmd_doctor(Args& args) {
  Checks checks;
  _local_checks(args.con, checks);
  std::unique_ptr<Session> session;
  try {
    // An unknown environment ends the command here, with no table.
    session = _session(args);
  } catch (const config::StoreCorrupt&) {
    // Already a row of the local checks: without a configuration there is no instance to try.
  }
  if (session) {
    checks.push_back({"environment", "ok", session->env() + " → " + mask_url(session->url())});
    if (_plain_http_to_remote(session->url())) {
      checks.push_back(
          {"transport", "warn", "plain http to a non-local host: tokens travel unencrypted"});
    }
    try {
      if (_server_checks(*session, checks)) _account_checks(*session, checks);
    } catch (const CliError& e) {
      checks.push_back({"auth", "fail", masked(args.con, e.what(), e.outside())});
    }
    session->close();
  }

  json::Array payload;
  std::vector<Row> rows;
  bool failed = false;
  for (const Check& c : checks) {
    // The details are orva's words with the server's pieces masked where they were put.
    const std::string detail = masked(args.con, c.detail);
    json::Object o;
    o.set("check", c.check);
    o.set("result", c.result);
    o.set("detail", detail);
    payload.push_back(std::move(o));
    rows.push_back(
        {own_cell(args.con, c.check), state(args.con, c.result), own_cell(args.con, detail)});
    failed = failed || c.result == "fail";
  }
  const std::string fmt = _fmt(args);
  if (fmt == "json" || fmt == "yaml") {
    emit(args.con, fmt, payload);
  } else {
    // The wider table keeps a long hint, such as the chmod with its path, whole.
    args.con.out() << emit_table(args.con, {"check", "result", "detail"}, rows) << "\n";
  }
  return failed ? EXIT_ERROR : EXIT_OK;
}

}  // namespace

void register_doctor(Tree& tree) {
  tree.command(tree.root(), "doctor", "diagnose configuration and connectivity", cmd_doctor);
}

}  // namespace vantrel::cli
