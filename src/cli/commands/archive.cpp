// orva archive verify | request | open: Orva Meeting's encrypted raw archive.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cli/client/session.h"
#include "cli/commands/common.h"
#include "cli/frame/cli_error.h"
#include "cli/frame/command.h"
#include "cli/frame/helpers.h"
#include "cli/frame/registry.h"
#include "cli/output.h"
#include "cli/private_file.h"
#include "vantrel/agecrypt/age.h"
#include "vantrel/compress/zstd.h"
#include "vantrel/crypto/base64.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {

namespace {

// The decompressed archive of one meeting is refused beyond this size.
constexpr std::size_t MAX_EVENTS_SIZE = 256u << 20;
constexpr int MAX_KEPT_NUMBER = 999;
const std::string DECRYPT_HINT = "(decrypt with age -d -i <identity>)";

// A malformed answer from the instance: ends the command through the catch-all.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ArchiveRequestOptions {
  std::string meeting;
  std::string reason;
};

struct ArchiveOpenOptions {
  std::string meeting;
  std::string approval;
  std::string identity;  // identity file; empty: none
  std::string out;       // output file; empty: none
};

bool structured(const std::string& fmt) { return fmt == "json" || fmt == "yaml"; }

std::string identity_prefix() {
  std::string p(agecrypt::IDENTITY_HRP);
  for (char& c : p) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return p;
}

// The identity line of an identity file, read before anything is sent so that a bad file never
// spends the approval. Throws CliError (2).
std::string read_identity(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::string text;
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  if (err != 0) throw CliError(file + ": " + std::strerror(err), EXIT_INVALID);
  if (!json::valid_utf8(text)) throw CliError(file + ": not UTF-8 text", EXIT_INVALID);

  const std::string prefix = identity_prefix();
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    std::string_view line = agecrypt::trim(rest.substr(0, eol));
    if (line.substr(0, prefix.size()) == prefix) return std::string(line);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  }
  throw CliError(file + ": no " + prefix + " line found", EXIT_INVALID);
}

// Saves ciphertext the command cannot use under the first free name, never overwriting: the
// approval is spent, so throwing the bytes away would mean a new four-eyes request.
std::string keep_ciphertext(const ArchiveOpenOptions& o, std::string_view bytes) {
  std::string stem = o.out;
  if (stem.empty()) {
    for (char c : o.meeting) {
      bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
      stem += safe ? c : '_';
    }
  }
  if (stem.empty()) stem = "archive";
  for (int n = 0; n <= MAX_KEPT_NUMBER; ++n) {
    std::string name = n == 0 ? stem + ".age" : stem + "." + std::to_string(n) + ".age";
    if (create_private_file(name, bytes)) return name;
  }
  throw CliError("could not find a free file name to keep the age ciphertext", EXIT_ERROR);
}

std::string ciphertext_of(const json::Value& answer) {
  const json::Value& c = answer["ciphertext"];
  if (c.is_null()) return {};
  if (!c.is_string()) throw ArchiveError("the archive's ciphertext is not a string");
  std::string text;
  for (char ch : c.as_string()) {
    if (ch != '\n' && ch != '\r' && ch != ' ' && ch != '\t') text += ch;
  }
  std::string bytes;
  if (!crypto::base64_decode(text, bytes))
    throw ArchiveError("the archive's ciphertext is not base64");
  return bytes;
}

// The events of a decrypted archive: one zstd frame of JSON lines.
json::Value events_of(std::string_view plaintext) {
  std::string lines = compress::decompress_zstd_frame(plaintext, MAX_EVENTS_SIZE);
  json::Value events = json::Value::array();
  std::string_view rest(lines);
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    if (!agecrypt::trim(line).empty()) events.push_back(json::parse(line));
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  }
  return events;
}

int write_events(Args& a, Console& con, const ArchiveOpenOptions& o, const json::Value& events) {
  if (!events.is_array()) throw ArchiveError("the archive's events are not a list");
  if (!o.out.empty()) {
    std::string text;
    for (const json::Value& e : events.as_array()) {
      json::append_canonical(text, e);
      text += '\n';
    }
    write_private_file(o.out, text);
    note(con, "meeting " + o.meeting + ": " + std::to_string(events.size()) +
                  " events written to " + o.out);
    return EXIT_OK;
  }
  json::Value payload = json::Value::object();
  payload.member("meeting") = o.meeting;
  payload.member("events") = events;
  emit(con, _fmt(a) == "yaml" ? "yaml" : "json", payload);
  return EXIT_OK;
}

int open_recipient(Args& a, Console& con, const ArchiveOpenOptions& o, const std::string& identity,
                   const json::Value& answer) {
  std::string file = ciphertext_of(answer);
  if (o.identity.empty()) {
    if (o.out.empty()) {
      std::string kept = keep_ciphertext(o, file);
      throw CliError(
          "recipient-mode archives are encrypted to your age keys: pass --identity FILE or --out "
          "FILE; the age ciphertext was kept in " +
              kept + " " + DECRYPT_HINT,
          EXIT_INVALID);
    }
    write_private_file(o.out, file);
    note(con, "meeting " + o.meeting + ": age ciphertext written to " + o.out + " " + DECRYPT_HINT);
    return EXIT_OK;
  }
  std::string plaintext;
  try {
    plaintext = agecrypt::decrypt(file, identity);
  } catch (const agecrypt::AgeError& e) {
    std::string kept = keep_ciphertext(o, file);
    throw CliError("cannot decrypt the archive with " + o.identity + ": " + e.what() +
                       "; the age ciphertext was kept in " + kept,
                   EXIT_INVALID);
  }
  return write_events(a, con, o, events_of(plaintext));
}

int cmd_archive_verify(Args& a) {
  return _run(a, [&](Session& s) {
    const json::Value r = s.get("/api/archive/verify");
    std::string fmt = _fmt(a);
    bool ok = r["ok"].is_bool() && r["ok"].as_bool();
    std::string entries = r["entries"].is_null() ? "0" : text_of(r["entries"]);
    if (structured(fmt)) {
      emit(a.con, fmt, r);
    } else if (ok) {
      note(a.con, "manifest verifies: " + entries + " entries");
    } else {
      std::vector<Row> rows;
      if (r["errors"].is_array()) {
        for (const json::Value& e : r["errors"].as_array()) rows.push_back({e});
      }
      emit(a.con, fmt, r, std::vector<std::string>{"error"}, rows);
      note(a.con, "manifest does NOT verify (" + entries + " entries)");
    }
    return ok ? EXIT_OK : EXIT_ERROR;
  });
}

int cmd_archive_request(Args& a, const ArchiveRequestOptions& o) {
  return _run(a, [&](Session& s) {
    json::Value body = json::Value::object();
    body.member("reason") = o.reason;
    const json::Value r = s.post("/api/archive/meetings/" + q(o.meeting) + "/open-requests", body);
    std::string fmt = _fmt(a);
    std::string approval = text_of(r["approval"]);
    std::string status = r["status"].is_null() ? "pending" : text_of(r["status"]);
    if (structured(fmt)) {
      emit(a.con, fmt, r);
    } else {
      a.con.out() << visible(approval, Lines::Replace) << "\n";
    }
    note(a.con, "open request " + approval + " is " + status +
                    ": someone else must approve it in Approvals, then run `orva archive open " +
                    o.meeting + " --approval " + approval + "`");
    return EXIT_OK;
  });
}

int cmd_archive_open(Args& a, const ArchiveOpenOptions& o) {
  std::string identity = o.identity.empty() ? std::string() : read_identity(o.identity);
  return _run(a, [&](Session& s) {
    json::Value body = json::Value::object();
    body.member("approval") = o.approval;
    const json::Value r = s.post("/api/archive/meetings/" + q(o.meeting) + "/open", body);
    if (r["mode"].is_string() && r["mode"].as_string() == "recipient") {
      return open_recipient(a, a.con, o, identity, r);
    }
    const json::Value& events = r["events"];
    return write_events(a, a.con, o, events.is_null() ? json::Value::array() : events);
  });
}

}  // namespace

void register_archive(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "archive", "Orva Meeting's encrypted raw archive");
  tree.command(*g, "verify",
               "check the archive manifest's chain, signatures and objects (exit 1 if not)",
               [](Args& a) { return cmd_archive_verify(a); });

  auto req = std::make_shared<ArchiveRequestOptions>();
  CLI::App* r = tree.command(*g, "request",
                             "ask to open one meeting's raw archive (someone else approves it)",
                             [req](Args& a) { return cmd_archive_request(a, *req); });
  r->add_option("meeting", req->meeting, "meeting id (mtg_...)")->required();
  r->add_option("--reason", req->reason, "why you need the raw archive")
      ->required()
      ->type_name("TEXT");

  auto open = std::make_shared<ArchiveOpenOptions>();
  CLI::App* c = tree.command(
      *g, "open", "open one meeting's raw archive with an approved request",
      [open](Args& a) { return cmd_archive_open(a, *open); }, OptionSet::Connection,
      "Open one meeting's raw archive with an approved four-eyes request (single use). A sealed "
      "archive prints its events. A recipient-mode archive is encrypted to your age keys: "
      "--identity FILE decrypts it locally (the identity never leaves this machine), --out FILE "
      "writes the events, or with no --identity the ciphertext, to a 0600 file.");
  c->add_option("meeting", open->meeting, "meeting id (mtg_...)")->required();
  c->add_option("--approval", open->approval, "the approved request's id")
      ->required()
      ->type_name("ID");
  c->add_option("--identity", open->identity,
                "age identity file to decrypt a recipient-mode archive locally")
      ->type_name("FILE");
  c->add_option("--out", open->out, "write JSON lines (or the ciphertext, without --identity) here")
      ->type_name("FILE");
}

}  // namespace vantrel::cli
