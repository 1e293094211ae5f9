// Sign-in commands: auth login|logout|status and their top-level forms login, logout, whoami.
//
// Sign-in prefers the instance's device-code flow (RFC 8628, the browser opened and never
// waited on), else takes ORVA_TOKEN, a password sign-in (--username) or a token from stdin or
// a hidden prompt. Every credential is checked with GET /api/me before it is stored. Secrets
// are never printed or logged; a password is used for one request and stored nowhere (the
// Console holds it in memory only, so that an error echoing it shows "***").
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "cli/base/command.h"
#include "cli/client/session.h"

namespace vantrel::cli {

struct LoginOptions {
  std::string username;         // sign in with a password (prompted) instead
  bool token_stdin = false;     // read the token from stdin
  bool password_stdin = false;  // read the password from stdin (with username)
};

// The device flow's wait between polls; interruptible_sleep unless a test says otherwise.
using PollSleep = std::function<void(std::chrono::milliseconds)>;
// The device flow's clock; the monotonic clock unless a test says otherwise.
using PollClock = std::function<std::chrono::steady_clock::time_point()>;

// Stores a checked credential for the session's environment. The full-screen app calls it
// with an empty username and both stdin flags off. Throws CliError: 2 for an empty secret, 3
// for a refused credential, 1 otherwise; a failed sign-in leaves the stored entry alone.
int cmd_auth_login(Args& args, const LoginOptions& opts);
// The device-code flow: the access token, or "" when the instance offers no device flow.
// Throws CliError (3) when the sign-in is refused, fails or times out.
std::string _device_flow(Session& session, const PollSleep& sleep = {},
                         const PollClock& clock = {});
// Forgets the environment's stored credential (ending a stored session at the instance).
int cmd_auth_logout(Args& args);
// Who the credential signs in as; 0 when signed in, else 1.
int cmd_auth_status(Args& args);

}  // namespace vantrel::cli
