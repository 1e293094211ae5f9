#include "vantrel/auditchain/bundle.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "vantrel/auditchain/attestation.h"
#include "vantrel/auditchain/chain_check.h"
#include "vantrel/auditchain/constants.h"
#include "vantrel/auditchain/read_ahead.h"
#include "vantrel/auditchain/row.h"
#include "vantrel/auditchain/row_stream.h"
#include "vantrel/auditchain/segment.h"
#include "vantrel/auditchain/zip_reader.h"
#include "vantrel/crypto/digest.h"
#include "vantrel/json/json.h"

namespace vantrel::auditchain {

namespace {

// Being noreturn lets callers go on as if the condition held, and lets the manifest lambda in
// verify_bundle end in a catch block without returning a value.
[[noreturn]] void unreadable(const std::string& message) {
  throw BundleError(BundleFailure::unreadable, message);
}

// The manifest's sections, each of the type the checks read (wrong types already reported).
struct Sections {
  std::vector<json::Value> seals;  // usable, ordered by first_id (ties in manifest order)
  json::Object files;              // archive.files: digest -> member name (text values only)
  json::Array missing;
  json::Value rows = json::Value::object();
  json::Value chain = json::Value::object();
  json::Array checkpoints;
};

// `value` when it has the wanted type; an absent or null section is empty, one of another
// type is a finding and read as empty.
json::Value shaped(ChainCheck& check, const json::Value& value, json::Type want,
                   std::string_view where, std::string_view name) {
  // The fallback has the wanted type, so read_sections can call as_array or as_object on the
  // result without testing it again.
  json::Value empty = want == json::Type::Array ? json::Value::array() : json::Value::object();
  if (value.is_null()) return empty;
  if (value.type() != want) {
    check.find("manifest", json::Value(),
               "the manifest's " + std::string(where) + "'" + std::string(name) + "' is not a " +
                   (want == json::Type::Array ? "list" : "JSON object") +
                   " — the bundle was altered");
    return empty;
  }
  return value;
}

Sections read_sections(ChainCheck& check, const json::Value& manifest) {
  Sections s;
  const json::Value archive = shaped(check, manifest["archive"], json::Type::Object, "", "archive");
  json::Value segments =
      shaped(check, archive["segments"], json::Type::Array, "archive ", "segments");
  for (json::Value& seal : segments.as_array()) {
    // The seals kept here are read later without further tests, for example digest as a string, so
    // an entry that does not pass must not reach s.seals.
    if (usable_seal(seal)) {
      s.seals.push_back(std::move(seal));
    } else {
      check.find("manifest", json::Value(),
                 "the manifest lists an archive segment it does not describe — the bundle was "
                 "altered");
    }
  }
  // verify_bundle feeds segments in this order and resumes from each seal in turn, so the list has
  // to follow the ids and not the manifest's own order.
  std::stable_sort(s.seals.begin(), s.seals.end(), [](const json::Value& a, const json::Value& b) {
    return compare_whole(a["first_id"], b["first_id"]) < 0;
  });
  json::Value files = shaped(check, archive["files"], json::Type::Object, "archive ", "files");
  for (auto& [digest, name] : files.as_object()) {
    // An entry whose name is not text is dropped; its seal then finds no member and is handled
    // like a segment that the bundle does not carry.
    if (name.is_string()) s.files.set(digest, std::move(name));
  }
  s.missing =
      shaped(check, archive["missing"], json::Type::Array, "archive ", "missing").as_array();
  s.rows = shaped(check, manifest["rows"], json::Type::Object, "", "rows");
  s.chain = shaped(check, manifest["chain"], json::Type::Object, "", "chain");
  s.checkpoints =
      shaped(check, manifest["checkpoints"], json::Type::Array, "", "checkpoints").as_array();
  return s;
}

// The first `n` characters of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < n; ++count) {
    // Steps over the lead byte, then over continuation bytes (10xxxxxx), so a cut never splits a
    // character: for "é1" and n = 1, pos goes 0, 1, 2 and both bytes of "é" are returned.
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xc0) == 0x80) ++pos;
  }
  return std::string(text.substr(0, pos));
}

// The defaults describe a segment that could not be read: an empty header and no rows.
// unpack_segment fills the first three fields on success, feed_segment sets the digest in either
// case.
struct SegmentOutcome {
  json::Value header = json::Value::object();
  std::size_t values = 0;  // non-empty lines after the header
  std::size_t fed = 0;     // rows fed to the checker
  std::string digest;      // hex SHA-256 of the member's bytes
};

// Rows checked and row text read, reported to VerifyOptions::on_progress every PROGRESS_ROWS
// rows, so the callback costs nothing on the per-row path.
struct Tally {
  // A reference to the callback in VerifyOptions, so the options must outlive the tally.
  const std::function<void(std::uint64_t, std::uint64_t)>& report;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  static constexpr std::uint64_t PROGRESS_ROWS = 4096;
  void row() {
    // Reports at row 4096, 8192 and so on; a bundle with fewer rows makes no call. The count goes
    // on even when no callback is set.
    if (++rows % PROGRESS_ROWS == 0 && report) report(rows, bytes);
  }
};

// Unpacks segment text from `source` and feeds its rows (see feed_segment).
SegmentOutcome unpack_segment(ChainCheck& check, const GunzipStream::Source& source,
                              const GunzipStream::Reopen& reopen, const std::string& name,
                              const json::Value& first_id, std::size_t workers, Tally& tally) {
  SegmentOutcome out;
  auto cannot_read = [&](const std::string& reason) {
    check.find("edited", first_id,
               "archive file " + name + " cannot be read as a segment (" + reason + ")");
  };
  GunzipStream text(source, MAX_SEGMENT_BYTES, reopen);
  // Unpacked on a thread of its own, so the stream's reader is left only the checks below and
  // the cutting into lines.
  ReadAhead unpacked([&text](char* buf, std::size_t n) { return text.read(buf, n); });
  // Every byte of the text must be ASCII; `offset` counts the bytes read so far.
  std::size_t offset = 0;
  auto read_ascii = [&](char* buf, std::size_t n) {
    std::size_t got = unpacked.read(buf, n);
    if (std::size_t at = first_non_ascii({buf, got}); at != std::string_view::npos) {
      throw SegmentError("byte " + std::to_string(offset + at) + " is not ASCII");
    }
    offset += got;
    return got;
  };

  // Line 1, and what was read past it.
  std::string head, after;
  json::Value header;
  try {
    std::vector<char> buf(1 << 16);
    for (;;) {
      std::size_t got = read_ascii(buf.data(), buf.size());
      if (got == 0) break;
      std::string_view piece(buf.data(), got);
      std::size_t nl = piece.find('\n');
      if (nl != std::string_view::npos) {
        head.append(piece.substr(0, nl + 1));
        after.assign(piece.substr(nl + 1));
        break;
      }
      head.append(piece);
    }
    tally.bytes += head.size();
    std::string_view rest;
    header = segment_header(head, rest);
  } catch (const SegmentError& e) {
    cannot_read(e.what());
    return out;
  }

  // Any line that does not parse fails the whole segment, found only once rows before it have
  // been fed: the checker is restored from this copy then.
  ChainCheck before = check;
  std::optional<std::string> failure;
  std::size_t values = 0, fed = 0;
  RowStreamCallbacks callbacks;
  callbacks.read = [&](char* buf, std::size_t n) -> std::size_t {
    if (!after.empty()) {
      std::size_t take = std::min(n, after.size());
      std::memcpy(buf, after.data(), take);
      after.erase(0, take);
      return take;
    }
    return read_ascii(buf, n);
  };
  // Counted as delivered, on this thread: the reads run on the stream's reader thread.
  callbacks.on_bytes = [&tally](std::string_view bytes) { tally.bytes += bytes.size(); };
  callbacks.on_line = [&](StreamedLine&& line) {
    if (failure) return;
    if (line.kind == StreamedLine::Kind::not_json) {
      failure = "line " + std::to_string(line.number + 1) + " is not JSON: " + line.error;
      return;
    }
    ++values;
    if (line.kind == StreamedLine::Kind::row) {
      check.feed(std::move(*line.row));
      ++fed;
      tally.row();
    } else {
      check.find("edited", json::Value(),
                 "line " + std::to_string(values + 1) + " of " + name +
                     " is not an audit row — the file was altered");
    }
  };
  try {
    stream_rows(callbacks, MAX_SEGMENT_BYTES, workers, BlankLines::parsed);
  } catch (const SegmentError& e) {
    failure = e.what();
  }
  if (failure) {
    check = std::move(before);
    cannot_read(*failure);
    return out;
  }
  out.header = std::move(header);
  out.values = values;
  out.fed = fed;
  return out;
}

// A member read again from its start, through a reader of its own: the first one is busy on the
// read-ahead thread meanwhile.
GunzipStream::Reopen reread(const ZipReader& zip, std::uint64_t index) {
  return [path = zip.path(), index]() -> GunzipStream::Source {
    struct Again {
      ZipReader zip;
      ZipReader::Member member;
      Again(const std::filesystem::path& p, std::uint64_t i) : zip(p), member(zip, i) {}
    };
    auto again = std::make_shared<Again>(path, index);
    return [again](char* buf, std::size_t n) { return again->member.read(buf, n); };
  };
}

// Unpacks a segment member as it is read and feeds its rows; the member's bytes are hashed on
// the way in, and whatever the unpacking left unread afterwards. A segment that cannot be read
// leaves the checker as it was and counts as an empty header with no rows.
SegmentOutcome feed_segment(ChainCheck& check, ZipReader& zip, std::uint64_t index,
                            const std::string& name, const json::Value& first_id,
                            std::size_t workers, Tally& tally) {
  ZipReader::Member member(zip, index);
  crypto::Sha256 hasher;
  SegmentOutcome out;
  {
    // The member is inflated and hashed on a thread of its own while its text is unpacked on
    // another.
    ReadAhead ahead([&](char* buf, std::size_t n) {
      std::size_t got = member.read(buf, n);
      hasher.update(buf, got);
      return got;
    });
    out = unpack_segment(
        check, [&ahead](char* buf, std::size_t n) { return ahead.read(buf, n); },
        reread(zip, index), name, first_id, workers, tally);
    std::vector<char> buf(1 << 16);
    while (ahead.read(buf.data(), buf.size()) != 0) {
    }
  }
  out.digest = crypto::hex(hasher.finish());
  return out;
}

std::string stream_digest(ZipReader& zip, std::uint64_t index) {
  ZipReader::Member member(zip, index);
  crypto::Sha256 hasher;
  std::vector<char> buf(1 << 16);
  while (std::size_t n = member.read(buf.data(), buf.size())) hasher.update(buf.data(), n);
  // Reading in 64 KiB pieces until a read returns 0 keeps memory flat for large evidence files.
  return crypto::hex(hasher.finish());
}

bool starts_with(std::string_view s, std::string_view prefix) {
  // Text shorter than the prefix gives a shorter substr, which compares unequal, so no length test
  // is needed.
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

json::Value verify_bundle(const std::filesystem::path& path, const VerifyOptions& options) {
  ZipReader zip(path);
  const auto manifest_index = zip.find(MANIFEST_FILE);
  const auto rows_index = zip.find(ROWS_FILE);
  if (!manifest_index || !rows_index) {
    unreadable("not a Vantrel audit evidence bundle (no manifest.json / audit.jsonl)");
  }
  if (zip.declared_size(*manifest_index) > MAX_MANIFEST_BYTES) {
    unreadable("manifest.json is larger than any bundle this verifier issues — not checked");
  }
  const json::Value manifest = [&] {
    std::string text = zip.read(*manifest_index);
    try {
      return json::parse(text);
    } catch (const json::ParseError&) {
      unreadable(
          "manifest.json is not readable — the bundle was altered or truncated, so nothing in "
          "it can be checked");
    }
  }();
  if (!manifest.is_object() || manifest["format"] != json::Value(BUNDLE_FORMAT)) {
    unreadable("not a Vantrel audit evidence bundle");
  }

  const bool has_key = options.key && !options.key->empty();
  const bool require_signatures = options.require_signatures.value_or(has_key);
  ChainCheck check(std::string(GENESIS), has_key ? options.key : std::nullopt);
  Tally tally{options.on_progress};
  const Sections s = read_sections(check, manifest);
  const json::Value& anchor = manifest["anchor"];
  if (!anchor.is_null()) check.pin(anchor);

  check_segments(check, s.seals);
  for (const json::Value& digest : s.missing) {
    check.find("missing", json::Value(),
               "archive segment " + first_chars(display_text(digest), 12) +
                   "\u2026 is sealed but its file was missing when this bundle was made");
  }

  std::size_t included = 0, archived_rows = 0;
  for (const json::Value& seal : s.seals) {
    const json::Value& first = seal["first_id"];
    const json::Value* name = s.files.find(seal["digest"].as_string());
    const auto member = name != nullptr ? zip.find(name->as_string()) : std::nullopt;
    if (member) {
      const std::string& file = name->as_string();
      if (zip.declared_size(*member) > MAX_SEGMENT_BYTES) {
        check.find("edited", first,
                   "archive file " + file +
                       " is larger than any segment this instance seals — not unpacked");
        check.resume(seal["last_hash"], seal["last_id"]);
        continue;
      }
      // The member is read once, hashed as it is unpacked; its digest finding still goes
      // before any finding of its rows.
      const std::size_t mark = check.finding_count();
      SegmentOutcome seg = feed_segment(check, zip, *member, file, first, options.workers, tally);
      if (seg.digest != seal["digest"].as_string()) {
        check.find_at(mark, "edited", first,
                      "archive file " + file + " is not the segment that was sealed");
      }
      const json::Value& header = seg.header;
      if (!same_value(json::Value(seg.values), seal["count"]) ||
          !same_value(header["last_hash"], seal["last_hash"])) {
        check.find("edited", first,
                   "archive file " + file + " does not hold the rows its seal names");
      }
      archived_rows += seg.fed;
      ++included;
    }
    // The walk continues from the seal, not from the rows just fed.
    check.resume(seal["last_hash"], seal["last_id"]);
  }
  const std::size_t archived_checkpoints = check.checkpoints();

  crypto::Sha256 running;
  std::size_t live = 0;
  {
    ZipReader::Member rows(zip, *rows_index);
    // Inflated on a thread of its own and hashed on the stream's reader thread, so that neither
    // waits for the other, and the checker on this thread waits for neither.
    ReadAhead ahead([&rows](char* buf, std::size_t n) { return rows.read(buf, n); });
    RowStreamCallbacks callbacks;
    callbacks.read = [&](char* buf, std::size_t n) {
      const std::size_t got = ahead.read(buf, n);
      running.update(std::string_view(buf, got));
      return got;
    };
    callbacks.on_bytes = [&](std::string_view bytes) { tally.bytes += bytes.size(); };
    callbacks.on_line = [&](StreamedLine&& line) {
      if (line.kind == StreamedLine::Kind::row) {
        check.feed(std::move(*line.row));
        ++live;
        tally.row();
        return;
      }
      check.find("edited", json::Value(),
                 "line " + std::to_string(line.number) +
                     " of audit.jsonl is not an audit row — the file was altered");
    };
    stream_rows(callbacks, MAX_SEGMENT_BYTES, options.workers);
  }
  if (s.rows["sha256"] != json::Value(crypto::hex(running.finish()))) {
    check.find("manifest", json::Value(),
               "audit.jsonl is not the file this bundle was issued with");
  }
  if (!same_value(json::Value(live), s.rows["count"])) {
    check.find("manifest", json::Value(),
               "the manifest lists " + display_text(s.rows["count"]) +
                   " rows but audit.jsonl holds " + std::to_string(live));
  }
  if (live > 0 && (!same_value(*check.last_id(), s.chain["head_id"]) ||
                   !same_value(check.head_hash(), s.chain["head_hash"]))) {
    check.find("missing", *check.last_id(),
               "the chain does not end at the head the manifest names — rows were removed from "
               "the end");
  }
  const std::size_t live_checkpoints = check.checkpoints() - archived_checkpoints;
  if (s.checkpoints.size() != live_checkpoints) {
    check.find("manifest", json::Value(),
               "the manifest lists " + std::to_string(s.checkpoints.size()) +
                   " checkpoints but the rows hold " + std::to_string(live_checkpoints));
  }

  // Evidence files.
  const json::Value& evidence = manifest["evidence"];
  json::Object listed;
  if (evidence.is_object() && evidence["files"].is_object()) listed = evidence["files"].as_object();
  std::vector<const json::Object::Member*> entries;
  for (const auto& entry : listed) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : entries) {
    const std::string& file = entry->first;
    const auto member = zip.find(file);
    if (!member) {
      check.find("missing", json::Value(),
                 "evidence file " + file + " is listed in the manifest but not in the bundle");
    } else if (zip.declared_size(*member) > MAX_SEGMENT_BYTES) {
      check.find("edited", json::Value(),
                 "evidence file " + file + " is larger than any this instance writes — not read");
    } else if (entry->second != json::Value(stream_digest(zip, *member))) {
      check.find("edited", json::Value(),
                 "evidence file " + file + " is not the file this bundle was issued with");
    }
  }
  for (const std::string& file : zip.sorted_names()) {
    if (starts_with(file, "evidence/") && file.back() != '/' && !listed.contains(file)) {
      check.find("edited", json::Value(),
                 "evidence file " + file +
                     " is not listed in the manifest — added after the bundle was issued");
    }
  }

  // Two members of one name: this check read the first, another reader may show the other.
  for (const std::string& file : zip.duplicated_names()) {
    check.find("edited", json::Value(),
               "bundle member " + file +
                   " is in the bundle more than once — a reader may show a copy this check did "
                   "not read");
  }

  // The manifest's own signature, then whether anything went unchecked.
  std::string manifest_signature = "unsigned";
  const json::Value& signature = manifest["signature"];
  if (!is_empty(signature)) {
    SignatureState state =
        check.signature(unsigned_record(manifest, "signature"), signature, manifest["key_id"]);
    manifest_signature = signature_state_name(state);
    if (state == SignatureState::invalid) {
      check.find("forged", json::Value(),
                 "the manifest's signature was not made by this instance's key — the bundle was "
                 "altered");
    }
  }
  if (require_signatures &&
      (check.unchecked_signatures() > 0 || manifest_signature == "unsigned")) {
    check.find("unsigned", json::Value(),
               "some signatures could not be checked — no key, a signature was stripped, or it "
               "names a key other than the one this check was given");
  }

  const AttestationResult attestation = check_attestation(manifest, options.audit_keys);
  switch (attestation.state) {
    case AttestationState::invalid:
    case AttestationState::malformed:
      check.find("forged", json::Value(), attestation.detail);
      break;
    case AttestationState::valid:
      break;
    default:
      if (options.audit_keys != nullptr) {
        bool unchecked = attestation.state == AttestationState::absent ||
                         attestation.state == AttestationState::unchecked;
        check.find(unchecked ? "unsigned" : attestation_state_name(attestation.state),
                   json::Value(), attestation.detail);
      }
      break;
  }

  json::Value report = check.report();
  json::Object& out = report.as_object();
  out.set("live_rows", live);
  out.set("archived_rows_checked", archived_rows);
  json::Object archive;
  archive.set("segments", s.seals.size());
  archive.set("included", included);
  out.set("archive", std::move(archive));
  out.set("evidence_files", listed.size());
  out.set("manifest_signature", manifest_signature);
  out.set("attestation", attestation.to_json());
  out.set("created_at", manifest["created_at"]);
  out.set("generator", manifest["generator"]);
  out.set("retention", manifest["retention"]);
  return report;
}

}  // namespace vantrel::auditchain
