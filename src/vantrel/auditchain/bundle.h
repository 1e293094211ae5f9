// Offline verification of an audit evidence bundle.
//
// A bundle is a ZIP archive the instance issues:
//   manifest.json   the manifest, JSON, at most MAX_MANIFEST_BYTES uncompressed
//   audit.jsonl     the live rows, one chain_row per line
//   segment files   archive segments, named in manifest archive.files (digest -> member)
//   evidence/...    files listed in manifest evidence.files (member -> hex SHA-256); every
//                   member under "evidence/" must be listed
// Manifest members: format ("vantrel-audit-bundle"), created_at, generator, retention,
// rows {sha256, count}, chain {head_id, head_hash}, checkpoints (one entry per live checkpoint
// row), archive {segments (seals), files, missing (digests)}, anchor, evidence {files},
// signature and key_id (HMAC over the manifest without signature), attestation (Ed25519).
//
// verify_bundle checks it end to end with nothing but the file: the archive index, the
// segments carried, the live rows, the manifest's claims, the evidence files, the manifest
// signature and the attestation. Every mismatch a holder of the bundle could have written is a
// finding in the report, never an error. Sizes are checked before anything is read, and no
// member is held whole: a segment is read once (a second time only when it proves damaged, for
// zlib's reason), hashed as it is unpacked through the checker (its digest finding still placed
// before any of its rows'), audit.jsonl goes through a running SHA-256 and the checker; memory
// does not grow with the number of rows. The ZIP is held open for the call and closed on every
// path. No state is kept between calls; calls on different threads are independent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "vantrel/json/value.h"

namespace vantrel::auditchain {

// Why verify_bundle produced no report.
enum class BundleFailure {
  unreadable,   // not a readable ZIP, not a bundle, manifest too large or not readable
  member_data,  // a member's stored data cannot be read (CRC, damaged, unsupported, encrypted)
};

// The error of bundle verification; what() is the message.
class BundleError : public std::runtime_error {
 public:
  BundleError(BundleFailure failure, const std::string& message)
      : std::runtime_error(message), failure_(failure) {}
  BundleFailure failure() const noexcept { return failure_; }

 private:
  BundleFailure failure_;
};

struct VerifyOptions {
  // The evidence key; none (or empty) leaves every HMAC signature unchecked.
  std::optional<std::string> key;
  // Whether an unchecked or absent signature is a finding; default: exactly when a key is given.
  std::optional<bool> require_signatures;
  // The parsed published audit key document, or nullptr when none was given.
  const json::Value* audit_keys = nullptr;
  // Threads parsing rows; 0 picks a count from the machine.
  std::size_t workers = 0;
  // Called now and then (every few thousand rows) with the rows checked and the bytes of row
  // text read so far, on the calling thread; for a progress line.
  std::function<void(std::uint64_t rows, std::uint64_t bytes)> on_progress;
};

// The bundle report: the chain report plus live_rows, archived_rows_checked,
// archive {segments, included}, evidence_files, manifest_signature ("valid", "invalid",
// "unchecked" or "unsigned"), attestation (the attestation result), created_at, generator,
// retention. Throws BundleError.
[[nodiscard]] json::Value verify_bundle(const std::filesystem::path& path,
                                        const VerifyOptions& options = {});

}  // namespace vantrel::auditchain
