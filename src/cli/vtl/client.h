// The legacy verbs' connection: one HTTP client per command, signed in the way a person or a
// CI pipeline is (a user name and password, or a token), never with the instance's API key.
//
// The session lives in memory only: the bearer, or the cookies the sign-in sets, are kept by
// the client for the one command and dropped with it. The password goes into the sign-in body
// and nowhere else: no message, log or file ever holds it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/client/http.h"
#include "cli/client/session.h"
#include "cli/vtl/verbs.h"
#include "vantrel/json/value.h"

namespace vantrel::cli::vtl {

class Client {
 public:
  // Signed in (`_client`): the credential is --token, else none when --user is given, else
  // VANTREL_TOKEN; a credential goes through _bearer, otherwise the user (--user, else
  // VANTREL_CLI_USER) and password (--password, else VANTREL_CLI_PASSWORD) sign in at
  // /api/login. Throws CliError when there are no credentials or they are refused.
  [[nodiscard]] static Client signed_in(Ctx& ctx);
  // Without any credential (an inbound trigger is called as the outside system calls it).
  [[nodiscard]] static Client anonymous(Ctx& ctx);

  // One exchange, unchecked. Parameters that are null or "" are left out. Throws
  // TransportError when there is no answer.
  HttpResponse send(const std::string& method, const std::string& path, const Params& params = {},
                    const std::optional<json::Value>& body = std::nullopt);
  // `_get`, `_post`: the checked answer (_checked).
  json::Value get(const std::string& path, const Params& params = {});
  json::Value post(const std::string& path, const json::Value& body);

 private:
  explicit Client(std::unique_ptr<HttpClient> http) : http_(std::move(http)) {}
  std::unique_ptr<HttpClient> http_;
};

}  // namespace vantrel::cli::vtl
