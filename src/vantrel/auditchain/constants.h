// The constants of the audit evidence formats, shared by the instance that writes them and by
// this verifier. Changing any of these values breaks every bundle and segment already issued.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace vantrel::auditchain {

// prev_hash of the first row ever written, and where the first archive segment must start.
inline constexpr std::string_view GENESIS =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The fields of the row hash, and of a row as exported (audit.jsonl, archive segments).
inline constexpr std::array<std::string_view, 5> HASHED_FIELDS = {"id", "ts", "action", "actor",
                                                                  "detail"};
inline constexpr std::array<std::string_view, 7> CHAIN_FIELDS = {
    "id", "ts", "action", "actor", "detail", "prev_hash", "row_hash"};

inline constexpr std::string_view CHECKPOINT_ACTION = "audit.checkpoint";
// Reserved for archive rows; the checker gives such rows no special treatment.
inline constexpr std::string_view ARCHIVE_ACTION = "audit.archive";
// The name under which the instance derives its evidence key from its vault.
inline constexpr std::string_view KEY_PURPOSE = "audit-evidence";
// The ASCII label whose HMAC under a key names that key publicly.
inline constexpr std::string_view KEY_ID_LABEL = "vantrel-audit-key-id/v1";

inline constexpr std::string_view BUNDLE_FORMAT = "vantrel-audit-bundle";
inline constexpr std::string_view SEGMENT_FORMAT = "vantrel-audit-segment";
inline constexpr std::string_view MANIFEST_FILE = "manifest.json";
inline constexpr std::string_view ROWS_FILE = "audit.jsonl";

// Findings kept in a report; beyond it they are only counted.
inline constexpr std::size_t MAX_FINDINGS = 200;
// Largest segment or evidence member read, and largest unpacked segment.
inline constexpr std::size_t MAX_SEGMENT_BYTES = 536870912;
// Largest manifest read.
inline constexpr std::size_t MAX_MANIFEST_BYTES = 67108864;

// Member of `detail` that holds a redaction tombstone.
inline constexpr std::string_view REDACTED_KEY = "_redacted";
// Manifest member that holds the Ed25519 attestation.
inline constexpr std::string_view ATTESTATION_FIELD = "attestation";

}  // namespace vantrel::auditchain
