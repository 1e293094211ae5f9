/*
 * Sends the approval for one meeting and turns the streamed answer into events or a ciphertext
 * file. While the body arrives, AnswerReader passes ciphertext bytes to a KeptFile and, when an
 * identity was given, the Decryption is told how far that file has grown. A recipient-mode answer
 * then goes to open_recipient, which delivers the ciphertext or finishes decrypting it; other
 * answers go to write_sealed, which formats events already in memory. The Decryption reads the
 * kept file, so wherever both are dropped it is reset first.
 */
#include "cli/commands/archive_open.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/archive/answer.h"
#include "cli/archive/decryption.h"
#include "cli/archive/deliver_ciphertext.h"
#include "cli/archive/errors.h"
#include "cli/archive/event_block.h"
#include "cli/archive/event_writer.h"
#include "cli/archive/identity.h"
#include "cli/archive/kept_file.h"
#include "cli/archive/out_file.h"
#include "cli/archive/secret.h"
#include "cli/base/cli_error.h"
#include "cli/base/helpers.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/progress.h"
#include "vantrel/agecrypt/age_error.h"
#include "vantrel/compress/zstd.h"
#include "vantrel/json/json.h"
#include "vantrel/yaml/yaml.h"

namespace vantrel::cli {

namespace {

using archive::AnswerError;
using archive::AnswerReader;
using archive::ArchiveError;
using archive::Decryption;
using archive::deliver_ciphertext;
using archive::EventBlock;
using archive::EventWriter;
using archive::format_event;
using archive::KeptFile;
using archive::NotBase64;
using archive::note_written;
using archive::OutFile;
using archive::read_identity;
using archive::Secret;
using archive::WRITE_BATCH;
using archive::WriteError;

const std::string DECRYPT_HINT = "(decrypt with age -d -i <identity>)";

// Writes the events to --out or to standard output in batches, and reports the count only when a
// file was written.
int write_sealed(Args& a, const ArchiveOpenOptions& o, const json::Value& events) {
  // Checked before the target is opened, so an answer of the wrong shape does not touch --out.
  if (!events.is_array()) throw ArchiveError("the archive's events are not a list");
  // Declared before the writer, which holds a pointer to it, so that it is destroyed after the
  // writer. Left empty without --out, and the writer then gets a null pointer.
  std::optional<OutFile> out;
  if (!o.out.empty()) out.emplace(o.out);
  EventWriter writer(a.con, o, _fmt(a) == "yaml", out ? &*out : nullptr);
  EventBlock block;
  for (const json::Value& e : events.as_array()) {
    format_event(writer.form(), json::Value(e), block);
    // Hands over the full block and leaves an empty one in its place, so the text waiting here
    // stays near WRITE_BATCH however many events there are.
    if (block.text.size() >= WRITE_BATCH) writer.add(std::exchange(block, EventBlock()));
  }
  // The remainder, below the batch size, and empty when there are no events.
  writer.add(std::move(block));
  std::size_t n = writer.finish();
  if (out) {
    // Comes after finish, so an exception while formatting or writing leaves the target
    // uncommitted.
    out->commit();
    note_written(a.con, o, n);
  }
  return EXIT_OK;
}

// Needs a decryption whenever o.identity is set, since it is dereferenced without a test. It is
// passed as the optional itself so that it can be ended here before the kept file is removed.
int open_recipient(Args& a, const ArchiveOpenOptions& o, std::optional<Decryption>& decryption,
                   KeptFile& kept, Progress& progress) {
  const std::string& name = kept.complete();
  if (o.identity.empty()) {
    // With neither option there is nowhere to put the archive. The approval is already used, so
    // the error names the kept file and the way to decrypt it by hand.
    if (o.out.empty()) {
      throw CliError(
          "recipient-mode archives are encrypted to your age keys: pass --identity FILE or --out "
          "FILE; the age ciphertext was kept in " +
              name + " " + DECRYPT_HINT,
          EXIT_INVALID);
    }
    try {
      deliver_ciphertext(kept, o.out);
    } catch (const WriteError& e) {
      throw CliError(std::string(e.what()) + "; the age ciphertext was kept in " + name);
    }
    note(a.con, "meeting " + from_outside(a.con, o.meeting) + ": age ciphertext written to " +
                    from_outside(a.con, o.out) + " " + DECRYPT_HINT);
    return EXIT_OK;
  }
  try {
    // Each handler below turns a failure into an error that names the kept file, and skips the
    // removal at the end, so the ciphertext outlives the failed run.
    decryption->finish(name, progress);
  } catch (const agecrypt::AgeError& e) {
    // A failure with the given identity exits as invalid input, while unreadable contents exit as
    // a plain error.
    throw CliError("cannot decrypt the archive with " + o.identity + ": " + e.what() +
                       "; the age ciphertext was kept in " + name,
                   EXIT_INVALID);
  } catch (const compress::ZstdError& e) {
    throw CliError("the archive's events cannot be read (" + std::string(e.what()) +
                       "); the age ciphertext was kept in " + name,
                   EXIT_ERROR, {e.what()});
  } catch (const json::ParseError& e) {
    throw CliError("the archive holds a line that is not JSON (" + std::string(e.what()) +
                       "); the age ciphertext was kept in " + name,
                   EXIT_ERROR, {e.what()});
  } catch (const WriteError& e) {
    throw CliError(std::string(e.what()) + "; the age ciphertext was kept in " + name);
  } catch (const yaml::YamlError& e) {
    // Text JSON can hold but YAML cannot (a lone surrogate): the events are fine, the form not.
    std::string why = e.what();
    // Drops the six characters of the prefix, as the message already mentions YAML: "yaml: bad
    // text" becomes "bad text".
    if (why.starts_with("yaml: ")) why.erase(0, 6);
    throw CliError("the events cannot be written as YAML (" + why +
                   ") — -o json writes them; the age ciphertext was kept in " + name);
  } catch (const archive::CiphertextChanged&) {
    throw CliError("the age ciphertext in " + name +
                   " changed after it was checked: no more events were written");
  }
  decryption.reset();
  kept.remove();
  return EXIT_OK;
}

}  // namespace

// For example "mtg_é/1" gives "mtg___1": the two bytes of é become one underscore and the slash
// another.
std::string kept_stem(const std::string& meeting) {
  std::string stem;
  bool in_sequence = false;  // after the lead byte of a non-ASCII character
  for (char ch : meeting) {
    auto c = static_cast<unsigned char>(ch);
    // A UTF-8 continuation byte belongs to the character before it, already replaced.
    if (in_sequence && (c & 0xc0) == 0x80) continue;
    // Stays set across continuation bytes, because the skip above leaves it alone. A continuation
    // byte without a lead byte before it is not skipped and becomes an underscore of its own.
    in_sequence = c >= 0xc0;
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-';
    stem += safe ? ch : '_';
  }
  // Reached with an empty stem only for an empty id, since the first byte of any other id adds a
  // character.
  return stem.empty() ? "archive" : stem;
}

int cmd_archive_open(Args& a, const ArchiveOpenOptions& o) {
  Secret identity;
  // Read before _run, so an unreadable identity file fails while the approval is still unspent.
  if (!o.identity.empty()) read_identity(o.identity, identity);
  return _run(a, [&](Session& s) {
    KeptFile kept(o.out.empty() ? kept_stem(o.meeting) : o.out, kept_stem(o.meeting));
    // Ended before the kept file, which it reads.
    std::optional<Decryption> decryption;
    if (!o.identity.empty()) decryption.emplace(a, o, identity.text);
    const std::size_t cap = archive::archive_answer_cap();
    AnswerReader reader(
        [&](std::string_view bytes) {
          kept.write(bytes);
          // Called after the write, so that the size announced includes the bytes just written.
          if (decryption) decryption->landed(kept.name(), kept.size());
        },
        cap);
    Progress progress(a.con, _fmt(a));
    std::uint64_t received = 0;
    json::Value answer;
    try {
      json::Value body = json::Value::object();
      body.member("approval") = o.approval;
      RequestOptions opts;
      // The archive's own cap, declared or received; an error answer keeps the run's.
      opts.max_body = cap;
      opts.on_body = [&](std::string_view chunk) {
        // Counts the raw body, so the figure shown is larger than the ciphertext it carries in
        // base64.
        received += chunk.size();
        progress.update("received " + byte_size(static_cast<double>(received)));
        reader.feed(chunk);
      };
      (void)s.post("/api/archive/meetings/" + q(o.meeting) + "/open", body, opts);
      answer = reader.finish();
      progress.clear();
    } catch (const NotBase64& e) {
      // There is no ciphertext to keep.
      decryption.reset();
      kept.remove();
      throw ArchiveError(e.what());
    } catch (const AnswerError& e) {
      // Without a kept file no ciphertext arrived, so there is nothing to name in the error.
      if (!kept.exists()) throw ArchiveError(e.what());
      throw CliError(std::string(e.what()) + "; what arrived of the age ciphertext was kept in " +
                     kept.complete());
    } catch (const CliError& e) {
      // The answer broke off (the connection, an interruption): keep what arrived of it.
      if (!kept.exists()) throw;
      // Extends the message but keeps the exit code and the outside text, so an interruption still
      // ends with its own code.
      throw CliError(std::string(e.what()) + "; what arrived of the age ciphertext was kept in " +
                         kept.complete(),
                     e.code(), e.outside());
    }
    if (answer["mode"].is_string() && answer["mode"].as_string() == "recipient") {
      // A string ciphertext has been streamed to the kept file by now, so a value still present
      // here has some other type.
      if (!answer["ciphertext"].is_null()) {
        decryption.reset();
        kept.remove();
        throw ArchiveError("the archive's ciphertext is not a string");
      }
      return open_recipient(a, o, decryption, kept, progress);
    }
    decryption.reset();
    kept.remove();
    const json::Value& events = answer["events"];
    try {
      // Null events count as an empty list, so write_sealed still runs and commits an empty --out.
      // Any other type that is not a list is rejected there.
      return write_sealed(a, o, events.is_null() ? json::Value::array() : events);
    } catch (const WriteError& e) {
      throw CliError(e.what());
    }
  });
}

}  // namespace vantrel::cli
