/*
 * Judges a manifest's Ed25519 attestation by a fixed sequence of checks, where the first that
 * fails decides the state. Shape and encoding come first, then the fingerprint against the carried
 * key, then the signature over the canonical manifest. The published keys are consulted after the
 * signature has verified: until then the manifest is only shown to match the key it carries, and
 * the lookup, revocation and date checks tie that key to the instance.
 */
#include "vantrel/auditchain/attestation.h"

#include "vantrel/auditchain/constants.h"
#include "vantrel/auditchain/instant.h"
#include "vantrel/auditchain/row.h"
#include "vantrel/crypto/base64.h"
#include "vantrel/crypto/digest.h"
#include "vantrel/crypto/ed25519.h"

namespace vantrel::auditchain {

namespace {

AttestationResult result(AttestationState state, std::string detail) {
  AttestationResult r;
  r.state = state;
  r.detail = std::move(detail);
  return r;
}

// base64url with its padding restored first, so both padded and bare text decode.
bool decode_base64url(const std::string& text, std::string& out) {
  std::string padded = text;
  // The outer % 4 keeps complete text unchanged. A bare 32-byte key has 43 characters, 43 % 4 = 3,
  // so one "=" is added; a padded one has 44 and gets none.
  padded.append((4 - text.size() % 4) % 4, '=');
  return crypto::base64_decode(padded, out, crypto::Base64Padding::padded,
                               crypto::Base64Alphabet::url);
}

std::string kid_text(const json::Value& kid) { return kid.is_null() ? "" : display_text(kid); }

}  // namespace

const char* attestation_state_name(AttestationState s) {
  switch (s) {
    case AttestationState::valid:
      return "valid";
    case AttestationState::unpinned:
      return "unpinned";
    case AttestationState::invalid:
      return "invalid";
    case AttestationState::untrusted:
      return "untrusted";
    case AttestationState::revoked:
      return "revoked";
    case AttestationState::malformed:
      return "malformed";
    case AttestationState::absent:
      return "absent";
    // Leaves the switch for the shared return below, which also gives a value outside the enum a
    // name.
    case AttestationState::unchecked:
      break;
  }
  return "unchecked";
}

json::Value AttestationResult::to_json() const {
  json::Object out;
  out.set("state", attestation_state_name(state));
  out.set("kid", kid);
  out.set("fingerprint", fingerprint);
  out.set("detail", detail);
  return out;
}

json::Array published_keys(const json::Value& document) {
  json::Array candidates;
  if (document.is_object()) {
    const json::Value* keys = document.find("keys");
    if (keys != nullptr && keys->is_array()) {
      // Copied because the document is const; the loop below can then move the entries that count
      // out of the copy.
      candidates = keys->as_array();
    } else {
      candidates.push_back(document);
    }
  } else if (document.is_array()) {
    candidates = document.as_array();
  }
  json::Array out;
  for (json::Value& key : candidates) {
    if (key.is_object() && key["fingerprint"].is_string()) out.push_back(std::move(key));
  }
  return out;
}

AttestationResult check_attestation(const json::Value& manifest, const json::Value* keys) {
  const json::Value& att = manifest[ATTESTATION_FIELD];
  if (att.is_null()) {
    return result(AttestationState::absent, "the bundle carries no Ed25519 attestation");
  }
  if (!att.is_object() || att["alg"] != json::Value("Ed25519") || !att["public_key"].is_string() ||
      !att["sig"].is_string() || !att["fingerprint"].is_string()) {
    return result(AttestationState::malformed, "the attestation cannot be read");
  }
  const std::string& fingerprint = att["fingerprint"].as_string();
  // Results from here on name the key they speak of. The two returns above leave kid and
  // fingerprint empty, as the fields have not passed the shape check there.
  auto carrying = [&](AttestationState state, std::string detail) {
    AttestationResult r = result(state, std::move(detail));
    r.kid = kid_text(att["kid"]);
    r.fingerprint = fingerprint;
    return r;
  };
  std::string public_key, sig;
  if (!decode_base64url(att["public_key"].as_string(), public_key) ||
      !decode_base64url(att["sig"].as_string(), sig)) {
    return carrying(AttestationState::malformed, "the attestation is not base64url");
  }
  // The lookup further down goes by fingerprint alone, so this is what ties the listed key to the
  // one that verifies the signature. The comparison is of text, so the case of the hex digits
  // matters.
  if (crypto::hex(crypto::sha256(public_key)) != fingerprint) {
    return carrying(AttestationState::malformed, "the attestation's fingerprint is not its key's");
  }
  // Neither signature can be part of what this one covers. The HMAC in verify_bundle drops just
  // `signature`, so it does cover the attestation.
  json::Value body = unsigned_record(unsigned_record(manifest, "signature"), ATTESTATION_FIELD);
  if (!crypto::ed25519_verify(public_key, canonical(body), sig)) {
    return carrying(AttestationState::invalid,
                    "the manifest's Ed25519 signature does not verify — the bundle was altered "
                    "after it was signed");
  }
  if (keys == nullptr) {
    return carrying(AttestationState::unpinned,
                    "signed by the key the bundle carries (fingerprint " + fingerprint +
                        "); compare it with the instance's published audit keys");
  }
  const json::Array published = published_keys(*keys);
  // Points into `published`, which therefore has to stay alive and unchanged until the function
  // returns.
  const json::Value* key = nullptr;
  for (const json::Value& k : published) {
    if (k["fingerprint"].as_string() == fingerprint) {
      key = &k;
      break;
    }
  }
  if (key == nullptr) {
    return carrying(AttestationState::untrusted,
                    "signed by a key the instance's published audit keys do not list");
  }
  const json::Value& kid = (*key)["kid"];
  // Tested before the dates, so a revoked key is reported as revoked even for a bundle dated
  // inside its validity.
  if ((*key)["status"] == json::Value("revoked")) {
    return carrying(AttestationState::revoked, "signed by key " + display_text(kid) +
                                                   ", revoked at " +
                                                   display_text((*key)["revoked_at"]));
  }
  const json::Value& created = manifest["created_at"];
  const json::Value& from = (*key)["valid_from"];
  const json::Value& until = (*key)["valid_until"];
  auto when = read_instant(created);
  auto start = read_instant(from);
  auto end = read_instant(until);
  // Both bounds are inclusive: a bundle dated exactly at valid_from or valid_until passes. A
  // bundle whose own date cannot be read cannot be placed in the period and is untrusted.
  if (!when || (start && *when < *start) || (end && *when > *end)) {
    std::string until_text = is_empty(until) ? "now" : display_text(until);
    return carrying(AttestationState::untrusted, "the bundle is dated " + display_text(created) +
                                                     ", outside key " + display_text(kid) +
                                                     "'s validity (" + display_text(from) + " to " +
                                                     until_text + ")");
  }
  return carrying(AttestationState::valid, "signed by published key " + display_text(kid));
}

}  // namespace vantrel::auditchain
