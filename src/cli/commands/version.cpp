// `orva version`: the client's version, and the server's when it answers.
#include <exception>

#include "cli/base/cli_error.h"
#include "cli/base/helpers.h"
#include "cli/base/interrupt.h"
#include "cli/base/registry.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "vantrel/json/json.h"

#ifndef ORVA_CLIENT_VERSION
#define ORVA_CLIENT_VERSION "0.0.0"
#endif

namespace vantrel::cli {

namespace {

// The server's version from /api/health, or null. Every failure on the way just leaves it
// unknown: the client's version is worth printing whatever the instance does.
json::Value server_version(Session& s) {
  try {
    RequestOptions opts;
    opts.auth = !s.token_source().first.empty();
    HttpResponse resp = s.request_raw("GET", "/api/health", std::nullopt, opts);
    if (resp.body.empty()) return nullptr;
    const json::Value health = json::parse(resp.body);
    const json::Value* version = health.find("version");
    return version != nullptr ? *version : json::Value();
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception&) {
    return nullptr;
  }
}

int cmd_version(Args& args) {
  return _run(args, [&](Session& s) {
    const json::Value server = server_version(s);
    s.close();
    const std::string fmt = _fmt(args);
    if (fmt == "json" || fmt == "yaml") {
      json::Value out = json::Value::object();
      out.member("client") = ORVA_CLIENT_VERSION;
      out.member("server") = server;
      out.member("env") = s.env();
      out.member("url") = s.url();
      emit(args.con, fmt, out);
    } else {
      std::string line = std::string("orva ") + ORVA_CLIENT_VERSION;
      if (!server.is_null())
        line += " (server " +
                from_outside(args.con,
                             server.is_string() ? server.as_string() : json::write_plain(server),
                             Lines::Replace) +
                " at " + redact(args.con, s.url()) + ")";
      args.con.out() << line << "\n";
    }
    return EXIT_OK;
  });
}

}  // namespace

void register_version(Tree& tree) {
  tree.command(tree.root(), "version", "client and server version", cmd_version);
}

}  // namespace vantrel::cli
