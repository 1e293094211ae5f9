// Test-side issuer of audit evidence: the library's writer (vantrel/auditchain/issuer.h) with
// fixed keys and dates, plus the forgeries a test needs (tombstones, re-links, patched sizes),
// so a test builds the one bundle that shows its fault.
//
// Typical use: a Chain writes rows; an Issue collects live rows, segments, evidence and an
// anchor; build() gives the manifest and members; a test changes one thing (and calls
// sign_manifest/attest again when the change must stay signed) and writes the ZIP.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/auditchain/issuer.h"
#include "vantrel/crypto/ed25519.h"
#include "vantrel/json/value.h"

namespace vantrel::testing {

inline constexpr const char* TEST_KEY = "test-evidence-key";
inline constexpr const char* TEST_CREATED_AT = "2025-06-01T12:00:00Z";
inline constexpr const char* TEST_ROW_TS = "2025-06-01T09:00:00Z";

// A hashed row (id, ts, action, actor, detail, prev_hash, row_hash), dated TEST_ROW_TS.
json::Value make_row(std::int64_t id, const std::string& prev_hash, json::Value detail,
                     const std::string& action = "agent.run", json::Value actor = "ops");
// Recomputes row_hash after a test edited the row's content (a "careful" forger).
using auditchain::rehash;
// Re-links and rehashes rows[from + 1...] after rows[from] changed, so only that change shows.
void relink(json::Array& rows, std::size_t from);
// Redacts a row in place as an erasure job does: new content and a signed tombstone.
void redact(json::Value& row, const std::string& key,
            json::Value new_detail = json::Value::object());
// The signed anchor of a checkpoint row.
inline json::Value make_anchor(const json::Value& checkpoint_row, const std::string& key,
                               const std::string& at = "2025-06-01T11:00:00Z") {
  return auditchain::make_anchor(checkpoint_row, key, at);
}

// Writes a chain of rows with fixed dates: each links to the one before it.
class Chain : public auditchain::Chain {
 public:
  explicit Chain(std::string key = TEST_KEY, std::int64_t first_id = 1)
      : auditchain::Chain(std::move(key), first_id) {}
  // Appends a plain row ({n, note} by default) and returns a copy.
  json::Value row(json::Value detail = json::Value());
  // Appends a checkpoint signed with the chain's key over the current head.
  json::Value checkpoint(const std::string& at = "2025-06-01T10:00:00Z") {
    return auditchain::Chain::checkpoint(at, TEST_ROW_TS);
  }
};

// An Ed25519 key made from a fixed seed, for attestations.
class Ed25519Key : public crypto::Ed25519Signer {
 public:
  explicit Ed25519Key(std::uint8_t seed = 7)
      : crypto::Ed25519Signer(std::string(32, static_cast<char>(seed))) {}
  // A published key entry {fingerprint, kid, status, ...} with the given extra members.
  json::Value published(const std::string& kid, json::Object extra = {}) const {
    return auditchain::published_key(*this, kid, std::move(extra));
  }
};

std::string base64url(const std::string& bytes);
// `text` as one gzip member (for segments whose text a test writes itself).
std::string gzip(const std::string& text);
// `head` followed by spaces up to `total` bytes, as one gzip member, without holding the text.
std::string gzip_padded(const std::string& head, std::size_t total);

using auditchain::BundleFiles;
using auditchain::SegmentPlan;

// The library's issue with the test key, date and attestation key as defaults.
struct Issue : auditchain::Issue {
  Issue() {
    key = TEST_KEY;
    attest_with = Ed25519Key();
    created_at = TEST_CREATED_AT;
  }
};

using auditchain::rows_text;
using auditchain::sign_manifest;
// Sets the Ed25519 attestation over the manifest without signature and attestation.
inline void attest(json::Value& manifest, const Ed25519Key& key,
                   const std::string& kid = "audit-1") {
  auditchain::attest(manifest, key, kid);
}
// Recomputes rows.sha256/count after a test changed audit.jsonl.
void recount_rows(BundleFiles& files);

// "kind id: message" of every finding a report kept, in order.
std::vector<std::string> findings(const json::Value& report);

using auditchain::ZipOptions;
// Writes the bundle as a ZIP at `path` (manifest.json as compact JSON first).
void write_bundle(const std::filesystem::path& path, const BundleFiles& files,
                  const ZipOptions& options = {});
// Writes any members as a ZIP.
void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& members,
               const ZipOptions& options = {});
// Rewrites the uncompressed size a ZIP file declares for `member` (local and central headers),
// so a test shows an oversized member without writing one.
void patch_declared_size(const std::filesystem::path& path, const std::string& member,
                         std::uint32_t size);

}  // namespace vantrel::testing
