// `orva try`: Orva, the platform's assistant, on one of the vendor's public sample systems of
// made-up companies. No account and no credential: the public endpoints take none, and the
// person's own systems are never contacted.
//
// The server keeps no sample state between calls: it signs the state and returns it, and the
// Sample sends it back with the next call, so approved changes last as long as the command.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/base/command.h"
#include "cli/base/console.h"
#include "cli/chat/chat.h"
#include "cli/client/http.h"
#include "vantrel/json/value.h"

namespace vantrel::cli {

// The sample systems, in this order: "service-desk", "crm", "hr", "sap", "finance".
extern const std::vector<std::string> WORLDS;

// The most history entries sent with a turn (the last four exchanges).
constexpr std::size_t HISTORY_KEEP = 8;

// The base URL of the sample systems: --try-url, else ORVA_TRY_URL, else the vendor's public
// instance (the build's ORVA_PUBLIC_URL); trailing "/" removed.
std::string try_url(const Console& con, const std::string& option);

class Sample {
 public:
  // REQUIRES: `client` outlives the Sample; it sends no credential.
  Sample(HttpClient& client, std::string world);

  HttpClient& client;
  std::string world;
  json::Value state;    // the server's last state object, echoed back; {} at first
  json::Value history;  // [{"role": "visitor" | "orva", "text"}], the last HISTORY_KEEP

  // POST /api/public/try/turn; the answer ("reply", "steps", "proposal", "state").
  json::Value turn(const std::string& message);
  // POST /api/public/try/decide; the answer ("reply", "state").
  json::Value decide(const json::Value& proposal, bool approve);
  // The newest audit entry's "hash", or "".
  std::string last_hash() const;

 private:
  // 429 and other failures raise CliError; 422 is a refusal, given as a reply.
  json::Value post(const std::string& path, const json::Value& body);
};

// One turn on the sample: the steps, the reply or the proposal card and its decision.
void run_one(Console& con, Sample& sample, const std::string& message, YesNo approve,
             std::ostream& out);

struct TryArgs {
  std::vector<std::string> message;  // MESSAGE words
  std::string world;                 // --world, one of WORLDS; empty: ask
  bool yes = false;                  // -y/--yes
  bool no = false;                   // -n/--no
  std::string try_url;               // hidden --try-url
};

int cmd_try(Args& args, const TryArgs& o);

}  // namespace vantrel::cli
