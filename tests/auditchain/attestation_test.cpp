/*
 * Checks how a manifest's Ed25519 attestation is judged, first without and then with a document of
 * published keys, and how the dates behind key validity are read. Tests start from a manifest
 * attested by a test key, change it or the key document, and compare the state and usually the
 * exact detail text. Editing a manifest after attesting it shows what the signature covers, while
 * editing it and attesting again shows how a correctly signed but unusual manifest is treated.
 * Cases in a table each get a freshly built manifest, so one edit cannot leak into the next.
 */
#include "vantrel/auditchain/attestation.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/audit_issuer.h"
#include "vantrel/auditchain/instant.h"
#include "vantrel/crypto/digest.h"
#include "vantrel/json/json.h"

namespace ac = vantrel::auditchain;
namespace json = vantrel::json;
using vantrel::testing::Ed25519Key;

namespace {

// The attestation is added last, over the finished members, so a later edit to rows or key_id
// breaks it. A default Ed25519Key is the same key each time it is built, which lets other tests
// compare results with Ed25519Key().fingerprint().
json::Value signed_manifest(const Ed25519Key& key = Ed25519Key()) {
  json::Value m = json::parse(
      R"({"format":"vantrel-audit-bundle","created_at":"2025-06-01T12:00:00Z",
          "rows":{"count":3,"sha256":"abc"},"signature":"s1","key_id":"k1"})");
  vantrel::testing::attest(m, key);
  return m;
}

json::Value keys_doc(json::Array keys) {
  json::Object doc;
  doc.set("keys", std::move(keys));
  return doc;
}

TEST(Attestation, StatesWithoutPublishedKeys) {
  struct Case {
    const char* name;
    std::function<void(json::Value&)> change;
    ac::AttestationState state;
    // Null stands for the unpinned text, which contains a fingerprint and is therefore built at
    // run time.
    const char* detail;
  };
  // Without published keys, a signature that verifies gives unpinned instead of valid, because the
  // key came from the bundle itself. A missing or null attestation is absent, one that cannot be
  // read is malformed, and a readable one whose signature fails is invalid.
  const Case cases[] = {
      {"absent", [](json::Value& m) { m.as_object().erase("attestation"); },
       ac::AttestationState::absent, "the bundle carries no Ed25519 attestation"},
      {"null", [](json::Value& m) { m.member("attestation") = nullptr; },
       ac::AttestationState::absent, "the bundle carries no Ed25519 attestation"},
      {"not an object", [](json::Value& m) { m.member("attestation") = "x"; },
       ac::AttestationState::malformed, "the attestation cannot be read"},
      {"alg in lower case",
       [](json::Value& m) { m.member("attestation").member("alg") = "ed25519"; },
       ac::AttestationState::malformed, "the attestation cannot be read"},
      {"sig not text", [](json::Value& m) { m.member("attestation").member("sig") = 5; },
       ac::AttestationState::malformed, "the attestation cannot be read"},
      {"key not base64url",
       [](json::Value& m) { m.member("attestation").member("public_key") = "a+b/"; },
       ac::AttestationState::malformed, "the attestation is not base64url"},
      {"fingerprint in upper case",
       [](json::Value& m) {
         // The fingerprint is compared as written: the same hex digits in capitals no longer equal
         // the ones computed from the key.
         std::string f = m["attestation"]["fingerprint"].as_string();
         for (char& c : f) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         m.member("attestation").member("fingerprint") = f;
       },
       ac::AttestationState::malformed, "the attestation's fingerprint is not its key's"},
      {"31-byte key with its own fingerprint",
       [](json::Value& m) {
         // The fingerprint is computed again over the shortened key, so the fingerprint check
         // passes and the failure moves on to verification. Ed25519 keys have 32 bytes, so 31
         // bytes give invalid, not malformed.
         std::string key = Ed25519Key().public_key().substr(0, 31);
         m.member("attestation").member("public_key") = vantrel::testing::base64url(key);
         m.member("attestation").member("fingerprint") =
             vantrel::crypto::hex(vantrel::crypto::sha256(key));
       },
       ac::AttestationState::invalid,
       "the manifest's Ed25519 signature does not verify — the bundle was altered after it was "
       "signed"},
      {"member edited after signing", [](json::Value& m) { m.member("rows").member("count") = 4; },
       ac::AttestationState::invalid,
       "the manifest's Ed25519 signature does not verify — the bundle was altered after it was "
       "signed"},
      {"key_id edited after signing", [](json::Value& m) { m.member("key_id") = "k2"; },
       ac::AttestationState::invalid,
       "the manifest's Ed25519 signature does not verify — the bundle was altered after it was "
       "signed"},
      {"signature edited after signing", [](json::Value& m) { m.member("signature") = "s2"; },
       ac::AttestationState::unpinned, nullptr},
      {"attestation kid edited",
       [](json::Value& m) { m.member("attestation").member("kid") = "other"; },
       ac::AttestationState::unpinned, nullptr},
      {"padded base64url",
       [](json::Value& m) {
         // A 32-byte key takes 43 base64url characters and one "=" of padding; a 64-byte signature
         // takes 86 and two. The padded forms must decode to the same bytes, and changing these
         // members does not disturb the signature.
         m.member("attestation").member("public_key") =
             m["attestation"]["public_key"].as_string() + "=";
         m.member("attestation").member("sig") = m["attestation"]["sig"].as_string() + "==";
       },
       ac::AttestationState::unpinned, nullptr},
  };
  const std::string unpinned = "signed by the key the bundle carries (fingerprint " +
                               Ed25519Key().fingerprint() +
                               "); compare it with the instance's published audit keys";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built again for each case, since the change edits the manifest in place.
    json::Value m = signed_manifest();
    c.change(m);
    ac::AttestationResult r = ac::check_attestation(m, nullptr);
    EXPECT_EQ(ac::attestation_state_name(r.state),
              std::string(ac::attestation_state_name(c.state)));
    EXPECT_EQ(r.detail, c.detail != nullptr ? std::string(c.detail) : unpinned);
  }
}

TEST(Attestation, UnreadableOnesCarryNoKidOrFingerprint) {
  // A malformed attestation reports an empty kid and fingerprint even though this one still
  // carries both; nothing from an attestation that was not accepted as readable reaches the
  // report.
  json::Value m = signed_manifest();
  m.member("attestation").member("alg") = "RSA";
  EXPECT_EQ(ac::check_attestation(m, nullptr).to_json(),
            json::parse(R"({"state":"malformed","kid":"","fingerprint":"",
                            "detail":"the attestation cannot be read"})"));
  m = signed_manifest();
  ac::AttestationResult r = ac::check_attestation(m, nullptr);
  EXPECT_EQ(r.kid, "audit-1");
  EXPECT_EQ(r.fingerprint, Ed25519Key().fingerprint());
}

TEST(Attestation, StatesAgainstPublishedKeys) {
  const Ed25519Key key;
  const Ed25519Key other(9);
  // A null bound leaves its member out altogether, which makes that side of the window open; it
  // does not store a JSON null.
  auto window = [&](const char* from, const char* until) {
    json::Object extra;
    if (from) extra.set("valid_from", from);
    if (until) extra.set("valid_until", until);
    return key.published("audit-1", std::move(extra));
  };
  json::Object revoked;
  revoked.set("status", "revoked");
  revoked.set("revoked_at", "2025-05-01T00:00:00Z");
  struct Case {
    const char* name;
    json::Value doc;
    ac::AttestationState state;
    std::string detail;
  };
  // Window cases sit one second from created_at, 12:00:00Z. 14:00:00+01:59:59 is 12:00:01Z, so the
  // bundle is one second too early; 13:59:59+02:00 is 11:59:59Z, so it is just inside. The upper
  // bound is inclusive, and the detail text repeats bounds as they were written, not converted.
  const Case cases[] = {
      {"listed", keys_doc({key.published("audit-1")}), ac::AttestationState::valid,
       "signed by published key audit-1"},
      {"single key object", key.published("audit-1"), ac::AttestationState::valid,
       "signed by published key audit-1"},
      {"array of keys", json::Array{other.published("x"), key.published("audit-1")},
       ac::AttestationState::valid, "signed by published key audit-1"},
      {"no keys in the document", keys_doc({}), ac::AttestationState::untrusted,
       "signed by a key the instance's published audit keys do not list"},
      {"another key only", keys_doc({other.published("x")}), ac::AttestationState::untrusted,
       "signed by a key the instance's published audit keys do not list"},
      {"revoked", keys_doc({key.published("audit-1", revoked)}), ac::AttestationState::revoked,
       "signed by key audit-1, revoked at 2025-05-01T00:00:00Z"},
      {"first of two with the same fingerprint decides",
       keys_doc({key.published("audit-1", revoked), key.published("audit-2")}),
       ac::AttestationState::revoked, "signed by key audit-1, revoked at 2025-05-01T00:00:00Z"},
      {"created exactly at valid_until", keys_doc({window(nullptr, "2025-06-01T12:00:00+00:00")}),
       ac::AttestationState::valid, "signed by published key audit-1"},
      {"one second after valid_until", keys_doc({window("2025-01-01", "2025-06-01T11:59:59Z")}),
       ac::AttestationState::untrusted,
       "the bundle is dated 2025-06-01T12:00:00Z, outside key audit-1's validity (2025-01-01 to "
       "2025-06-01T11:59:59Z)"},
      {"before valid_from, open end", keys_doc({window("2025-06-01T14:00:00+01:59:59", nullptr)}),
       ac::AttestationState::untrusted,
       "the bundle is dated 2025-06-01T12:00:00Z, outside key audit-1's validity "
       "(2025-06-01T14:00:00+01:59:59 to now)"},
      {"inside the window, offset times",
       keys_doc({window("2025-06-01T13:59:59+02:00", "2025-06-02")}), ac::AttestationState::valid,
       "signed by published key audit-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The document is passed by address, so it has to outlive the call. An empty key list is not
    // the same as no document: it gives untrusted, where a null pointer gives unpinned.
    ac::AttestationResult r = ac::check_attestation(signed_manifest(key), &c.doc);
    EXPECT_EQ(std::string(ac::attestation_state_name(r.state)),
              ac::attestation_state_name(c.state));
    EXPECT_EQ(r.detail, c.detail);
  }
}

TEST(Attestation, AnUnreadableCreatedAtIsOutsideEveryWindow) {
  json::Value m = signed_manifest();
  m.member("created_at") = "yesterday";
  // Attesting again after the edit keeps the signature good, so the unreadable date is what
  // decides: the state is untrusted, not invalid, although the key is listed.
  vantrel::testing::attest(m, Ed25519Key());
  json::Value doc = Ed25519Key().published("audit-1");
  EXPECT_EQ(ac::check_attestation(m, &doc).state, ac::AttestationState::untrusted);
}

TEST(Attestation, PublishedKeysKeepOnlyObjectsWithTextFingerprints) {
  json::Value doc = json::parse(R"({"keys":[{"fingerprint":"a"},{"fingerprint":1},"x",{"kid":"k"},
                                            {"fingerprint":"b"}]})");
  // Entries "a" and "b" remain. The numeric fingerprint, the bare string and the object without a
  // fingerprint are dropped without an error.
  EXPECT_EQ(ac::published_keys(doc).size(), 2u);
  EXPECT_TRUE(ac::published_keys(json::parse("5")).empty());
  // A lone key object counts as a list of one.
  EXPECT_EQ(ac::published_keys(json::parse(R"({"fingerprint":"a"})")).size(), 1u);
}

TEST(Instant, ReadsIsoDatesAndTimesAsInstants) {
  // Results are microseconds since 1970 in UTC: one second is 1000000 and ".5" is 500000.
  // 01:00:00+01:00 is midnight UTC and so 0, and a time without an offset is read as UTC.
  auto t = [](const char* s) { return ac::read_instant(std::string_view(s)); };
  EXPECT_EQ(t("1970-01-01"), 0);
  EXPECT_EQ(t("1970-01-01T00:00:01Z"), 1000000);
  EXPECT_EQ(t("1970-01-01 01:00:00+01:00"), 0);
  EXPECT_EQ(t("1970-01-01T00:00:00.5"), 500000);
  // Hour 24 is refused, not rolled over to the next day, and 2023 is no leap year, so its 29
  // February does not exist. Failures give an empty optional, including for a JSON value that is
  // not text.
  EXPECT_FALSE(t("2024-02-28T24:00").has_value());
  EXPECT_FALSE(t("2023-02-29").has_value());
  EXPECT_FALSE(t("June 1").has_value());
  EXPECT_FALSE(t("").has_value());
  EXPECT_FALSE(ac::read_instant(json::Value(5)).has_value());
}

}  // namespace
