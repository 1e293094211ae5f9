/*
 * Keeps the sandbox's state in memory and carries part of it across restarts. Construction makes
 * fresh keys, seeds the resources and writes the first audit row; load() then lays a saved file
 * over the seeds, so it has to follow construction and precede the first request. save() writes
 * only the resource document, so the audit chain, the keys and the session tokens end with the
 * process. The methods take no lock themselves and rely on the caller to hold the mutex where the
 * header asks for it.
 */
#include "sandbox/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "vantrel/crypto/digest.h"
#include "vantrel/crypto/random.h"
#include "vantrel/json/json.h"

namespace vantrel::sandbox {

namespace {

// Rows beyond this many are sealed into an archive segment when a bundle is issued, so every
// bundle shows both halves of the chain.
constexpr std::size_t LIVE_ROWS_KEPT = 16;

}  // namespace

// Each byte becomes two digits, so random_hex(9) gives 18 characters.
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  crypto::random_bytes(raw.data(), raw.size());
  return crypto::hex(raw);
}

// Members are initialised in the order the class declares them, so options_ must stay declared
// before password_, and audit_key_ before chain_, which is built from it.
Store::Store(Options options)
    : options_(std::move(options)),
      password_(options_.password.empty() ? random_hex(9) : options_.password),
      service_secret_(random_hex(16)),
      audit_key_(random_hex(32)),
      signer_(crypto::Ed25519Signer::generate()),
      signer_since_(now_iso()),
      chain_(audit_key_) {
  data = seed_data();
  audit("sandbox", "sandbox.start", "sandbox", json::Value::object());
}

bool Store::save() const {
  // Without a state path there is nothing to write, and that counts as success.
  if (options_.state.empty()) return true;
  const std::string text = json::write_pretty(data) + "\n";
  // The text goes to a file beside the target, and only a complete one is renamed over it, so a
  // failed write leaves the previous state as it was.
  const std::filesystem::path tmp = options_.state.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  // write() may take fewer bytes than offered, so the loop goes on from where it stopped.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      std::remove(tmp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename gives it the final name, or a crash could leave a
  // state file with missing contents.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return std::rename(tmp.c_str(), options_.state.c_str()) == 0;
}

void Store::load() {
  if (options_.state.empty()) return;
  std::ifstream in(options_.state, std::ios::binary);
  if (!in) {
    if (std::filesystem::exists(options_.state))
      throw std::runtime_error("cannot read the state file " + options_.state.string());
    return;
  }
  std::ostringstream text;
  text << in.rdbuf();
  json::Value saved;
  try {
    saved = json::parse(text.str());
  } catch (const json::ParseError& e) {
    throw std::runtime_error("the state file is not JSON: " + std::string(e.what()));
  }
  if (!saved.is_object()) throw std::runtime_error("the state file does not hold a JSON object");
  // Whole collections are replaced, not merged: a file holding just "tickets" replaces all seeded
  // tickets and leaves the tenants seeded. Parsing is over by now, so bad JSON has changed
  // nothing.
  for (auto& [name, value] : saved.as_object()) data.member(name) = std::move(value);
}

void Store::audit(const std::string& actor, const std::string& action, const std::string& resource,
                  json::Value detail, const std::string& outcome) {
  json::Value d = json::Value::object();
  d.member("outcome") = outcome;
  // "ticket.create" gives "ticket"; an action without a dot is used whole, because find() then
  // returns npos.
  d.member("subsystem") = action.substr(0, action.find('.'));
  d.member("resource") = resource;
  if (detail.is_object()) {
    // Details are written last, so a detail key named "outcome", "subsystem" or "resource"
    // replaces the value set above.
    for (auto& [k, v] : detail.as_object()) d.member(k) = std::move(v);
  }
  const std::string ts = now_iso();
  chain_.row(std::move(d), action, json::Value(actor), ts);
}

std::string Store::evidence_zip() {
  const std::string at = now_iso();
  const json::Value checkpoint = chain_.checkpoint(at, at);
  const json::Array& rows = chain_.rows();
  auditchain::Issue issue;
  issue.key = audit_key_;
  issue.attest_with = signer_;
  issue.kid = "sandbox-audit-1";
  issue.created_at = at;
  issue.generator = std::string("orva-sandbox ") + ORVA_SANDBOX_VERSION;
  // Up to 32 rows all stay live and no segment is made; with 33 rows, 17 are sealed and 16 stay
  // live.
  std::size_t split = rows.size() > LIVE_ROWS_KEPT * 2 ? rows.size() - LIVE_ROWS_KEPT : 0;
  if (split > 0) {
    auditchain::SegmentPlan plan;
    plan.rows.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(split));
    issue.segments.push_back(std::move(plan));
  }
  issue.live.assign(rows.begin() + static_cast<std::ptrdiff_t>(split), rows.end());
  issue.anchor = auditchain::make_anchor(checkpoint, audit_key_, at);
  issue.evidence["evidence/README.txt"] =
      "Issued by orva-sandbox, a local stand-in instance. Not production evidence.\n";
  return auditchain::bundle_zip(issue.build());
}

std::string Store::mint(const std::string& user) {
  std::string token = "sbx_" + random_hex(20);
  tokens_[token] = user;
  return token;
}

std::optional<std::string> Store::user_of(const std::string& token) const {
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
}

std::string Store::next_id(const std::string& prefix, std::int64_t first) {
  json::Value& counters = data.member("counters");
  json::Value& n = counters.member(prefix);
  // The counter holds the next number to hand out: with first 1004 the first call returns 1004 and
  // stores 1005, after which first is ignored. It lives in data, so numbering goes on after a save
  // and load.
  const std::int64_t value = n.is_integer() ? n.as_int() : first;
  n = value + 1;
  return prefix + std::to_string(value);
}

std::int64_t Store::now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t Store::due_in(double seconds) const {
  // With a pace of 0.5, two seconds become 1000 ms; with 0 the deadline is now.
  return now_ms() + static_cast<std::int64_t>(seconds * options_.pace * 1000.0);
}

std::string Store::iso(std::int64_t ms) {
  // Integer division drops the milliseconds, so 1999 gives second 1.
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string Store::now_iso() { return iso(now_ms()); }

void Store::pause(double seconds) const {
  const double scaled = seconds * options_.pace;
  if (scaled <= 0) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(scaled));
}

}  // namespace vantrel::sandbox
