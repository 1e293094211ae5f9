// The sandbox's one in-memory store: the seeded resources as one JSON document, the audit
// chain of everything done to them, the evidence keys and the sign-in sessions.
//
// Thread-safety: every member below `mu` is guarded by it; a route handler holds it for the
// time it reads or changes them (StoreRoutes takes it for the handler). Built-in delays are
// deadlines in wall-clock milliseconds, scaled by `pace` (0: everything is due at once), and
// are checked when a request looks at the thing that waits, so nothing runs in the background.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "vantrel/auditchain/issuer.h"
#include "vantrel/crypto/ed25519.h"
#include "vantrel/json/value.h"

namespace vantrel::sandbox {

struct Options {
  std::string host = "127.0.0.1";
  int port = 8787;                // 0: an ephemeral port
  std::filesystem::path state;    // load on start and save on exit when non-empty
  double pace = 1.0;              // factor on every built-in delay
  std::string archive_recipient;  // age1... recipient: archives open in recipient mode
  std::string password;           // the seeded user's password; random when empty
  std::size_t threads = 64;       // requests answered at once (streams included)
  // A request head must arrive whole within `head_deadline` of the connection opening or its
  // last answer, and a body may pause no longer than `body_deadline`; a slower client is cut off.
  std::chrono::milliseconds head_deadline{10000};
  std::chrono::milliseconds body_deadline{10000};
  // Added before every answer, without the store locked, to model a distant instance.
  std::chrono::milliseconds latency{0};
};

// The seeded people.
inline constexpr const char* DEMO_USER = "demo";
inline constexpr const char* REVIEWER = "reviewer";
inline constexpr const char* SERVICE_ACCOUNT = "svc/ci";

class Store {
 public:
  explicit Store(Options options);

  const Options& options() const { return options_; }
  const std::string& password() const { return password_; }
  const std::string& service_secret() const { return service_secret_; }
  const crypto::Ed25519Signer& signer() const { return signer_; }
  const std::string& signer_since() const { return signer_since_; }

  // REQUIRES: mu held. Writes the resources to options().state (0600, replaced whole); false
  // when it cannot.
  bool save() const;
  // REQUIRES: mu held. Replaces the seeded collections with those options().state holds; a
  // missing file is fine (it is written on exit). Throws std::runtime_error when the file
  // cannot be read or is not a JSON object.
  void load();

  std::mutex mu;
  json::Value data;  // the resources: one object per collection (seed.cpp)

  // REQUIRES: mu held. Appends one audit row {outcome, subsystem, resource, ...detail}.
  void audit(const std::string& actor, const std::string& action, const std::string& resource,
             json::Value detail = json::Value::object(), const std::string& outcome = "ok");
  // REQUIRES: mu held. The live audit rows, oldest first.
  const json::Array& audit_rows() const { return chain_.rows(); }
  // REQUIRES: mu held. A signed checkpoint over the head, then the evidence bundle ZIP of the
  // whole chain: older rows sealed in a segment, the rest live, anchored at the checkpoint.
  std::string evidence_zip();

  // REQUIRES: mu held. A new session token for `user`.
  std::string mint(const std::string& user);
  // REQUIRES: mu held. The user a token signs in as.
  std::optional<std::string> user_of(const std::string& token) const;
  // REQUIRES: mu held.
  void revoke(const std::string& token) { tokens_.erase(token); }

  // REQUIRES: mu held. "{prefix}{n}" with a counter per prefix, from `first`.
  std::string next_id(const std::string& prefix, std::int64_t first = 1);

  // The wall clock in milliseconds, and a deadline `seconds` (scaled by pace) from now.
  static std::int64_t now_ms();
  std::int64_t due_in(double seconds) const;
  // The current UTC time as "YYYY-MM-DDTHH:MM:SSZ", and one `ms` milliseconds since the epoch.
  static std::string now_iso();
  static std::string iso(std::int64_t ms);
  // Sleeps `seconds` scaled by pace (the pacing of streamed turns); never with mu held.
  void pause(double seconds) const;

 private:
  Options options_;
  std::string password_;
  std::string service_secret_;
  std::string audit_key_;  // HMAC evidence key; never leaves the process
  crypto::Ed25519Signer signer_;
  std::string signer_since_;
  auditchain::Chain chain_;
  std::map<std::string, std::string> tokens_;
};

// A random lowercase hexadecimal text of `bytes` random bytes.
std::string random_hex(std::size_t bytes);

// The seeded resources (seed.cpp).
json::Value seed_data();

}  // namespace vantrel::sandbox
