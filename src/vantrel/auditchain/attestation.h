// The Ed25519 attestation of a bundle manifest, and the published audit key document.
//
// The instance signs canonical(manifest without `signature` and `attestation`) with an Ed25519
// key whose public half it publishes, so anyone can check a manifest with no secret and no
// network. The manifest member `attestation` holds:
//   alg          "Ed25519"
//   public_key   base64url ("=" padding optional) of the 32-byte raw public key
//   sig          base64url of the 64-byte signature
//   fingerprint  lowercase hex SHA-256 of the raw public key
//   kid          the key's id (optional)
// The published key document is an object with a `keys` array, an array of keys, or one key
// object; a key has `fingerprint` (entries without a text one are ignored), `kid`, `status`
// ("revoked" marks a leaked key), `revoked_at`, `valid_from` and `valid_until` (ISO 8601,
// either may be absent: unbounded).
//
// Pure and thread-safe; check_attestation never fails, every defect is a state with a detail.
#pragma once

#include <string>

#include "vantrel/json/value.h"

namespace vantrel::auditchain {

enum class AttestationState {
  valid,      // verifies under a published key, bundle dated inside its validity
  unpinned,   // verifies under the key the bundle carries; no published keys to compare
  invalid,    // does not verify: the manifest was altered
  untrusted,  // key not published, or bundle dated outside its validity
  revoked,    // key revoked
  malformed,  // cannot be read
  absent,     // the bundle carries none
  unchecked,  // no Ed25519 verifier (does not occur in this build)
};

// The state's name: "valid", "unpinned", ...
const char* attestation_state_name(AttestationState s);

struct AttestationResult {
  AttestationState state = AttestationState::absent;
  std::string kid;          // the attestation's own kid as text; empty when none or unreadable
  std::string fingerprint;  // the attestation's fingerprint; empty when unreadable
  std::string detail;

  // {state, kid, fingerprint, detail}
  [[nodiscard]] json::Value to_json() const;
};

// Checks the manifest's attestation. `keys` is the parsed published key document, or nullptr
// when none was given (a document that yields no keys is a different case: nothing trusted).
[[nodiscard]] AttestationResult check_attestation(const json::Value& manifest,
                                                  const json::Value* keys);

// The key objects of a published key document, in document order: the `keys` array of an
// object that has one, any other object itself, the entries of an array; only objects with a
// text `fingerprint` count.
[[nodiscard]] json::Array published_keys(const json::Value& document);

}  // namespace vantrel::auditchain
