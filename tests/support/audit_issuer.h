// Test-only issuer of audit evidence: rows, checkpoints, tombstones, anchors, sealed segments,
// signed and attested manifests, published key documents and bundle ZIPs, made the way the
// instance makes them, so a test builds the one bundle that shows its fault.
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

#include "vantrel/json/value.h"

namespace vantrel::testing {

inline constexpr const char* TEST_KEY = "test-evidence-key";
inline constexpr const char* TEST_CREATED_AT = "2025-06-01T12:00:00Z";

// A hashed row (id, ts, action, actor, detail, prev_hash, row_hash).
json::Value make_row(std::int64_t id, const std::string& prev_hash, json::Value detail,
                     const std::string& action = "agent.run", json::Value actor = "ops");
// Recomputes row_hash after a test edited the row's content (a "careful" forger).
void rehash(json::Value& row);
// Re-links and rehashes rows[from + 1...] after rows[from] changed, so only that change shows.
void relink(json::Array& rows, std::size_t from);
// Redacts a row in place as an erasure job does: new content and a signed tombstone.
void redact(json::Value& row, const std::string& key,
            json::Value new_detail = json::Value::object());
// The signed anchor of a checkpoint row.
json::Value make_anchor(const json::Value& checkpoint_row, const std::string& key,
                        const std::string& at = "2025-06-01T11:00:00Z");

// Writes a chain of rows: each links to the one before it.
class Chain {
 public:
  explicit Chain(std::string key = TEST_KEY, std::int64_t first_id = 1);
  // Appends a plain row and returns a copy.
  json::Value row(json::Value detail = json::Value());
  // Appends a checkpoint signed with the chain's key over the current head.
  json::Value checkpoint(const std::string& at = "2025-06-01T10:00:00Z");
  // The rows written so far; the chain's state follows the last row appended.
  json::Array& rows() { return rows_; }
  const std::string& key() const { return key_; }

 private:
  json::Value append(json::Value row);
  std::string key_;
  std::int64_t next_id_;
  std::string head_;
  json::Array rows_;
};

// An Ed25519 key made from a fixed seed, for attestations.
class Ed25519Key {
 public:
  explicit Ed25519Key(std::uint8_t seed = 7);
  std::string public_key() const;  // 32 raw bytes
  std::string fingerprint() const;
  std::string sign(const std::string& message) const;
  // A published key entry {fingerprint, kid, status, ...} with the given extra members.
  json::Value published(const std::string& kid, json::Object extra = {}) const;

 private:
  std::string private_seed_;
};

std::string base64url(const std::string& bytes);
// `text` as one gzip member (for segments whose text a test writes itself).
std::string gzip(const std::string& text);
// `head` followed by spaces up to `total` bytes, as one gzip member, without holding the text.
std::string gzip_padded(const std::string& head, std::size_t total);

struct SegmentPlan {
  json::Array rows;
  bool intact = true;
  bool include_file = true;  // false: listed as missing and not carried
  std::string member;        // member name; default "archive/seg-{first}-{last}.jsonl.gz"
};

struct BundleFiles {
  json::Value manifest;
  std::map<std::string, std::string> members;  // every member but manifest.json
  std::vector<std::string> directories;        // extra directory entries ("evidence/")
};

struct Issue {
  std::string key = TEST_KEY;
  json::Array live;
  std::vector<SegmentPlan> segments;
  std::map<std::string, std::string> evidence;
  std::optional<json::Value> anchor;
  bool sign = true;
  std::optional<Ed25519Key> attest_with = Ed25519Key();
  std::string created_at = TEST_CREATED_AT;

  BundleFiles build() const;
};

// The audit.jsonl text of rows (one canonical chain_row per line).
std::string rows_text(const json::Array& rows);
// Sets key_id and the HMAC signature over the manifest without signature.
void sign_manifest(json::Value& manifest, const std::string& key);
// Sets the Ed25519 attestation over the manifest without signature and attestation.
void attest(json::Value& manifest, const Ed25519Key& key, const std::string& kid = "audit-1");
// Recomputes rows.sha256/count after a test changed audit.jsonl.
void recount_rows(BundleFiles& files);

// "kind id: message" of every finding a report kept, in order.
std::vector<std::string> findings(const json::Value& report);

struct ZipOptions {
  bool store = false;  // members stored instead of deflated
};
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
