// The meeting archive: its manifest check, four-eyes open requests that the seeded second
// approver grants within two seconds (scaled by pace), and single-use opening, sealed or, with
// --archive-recipient, as an age file of the zstd-compressed events.
#include <zstd.h>

#include "sandbox/groups.h"
#include "vantrel/agecrypt/age.h"
#include "vantrel/crypto/base64.h"
#include "vantrel/json/json.h"

namespace vantrel::sandbox {

namespace {

// Opens a meeting's archive in two calls. The first stores a pending approval tied to the meeting
// and to the user who asked, with the time it falls due. The second settles due approvals, checks
// that the request belongs to this user and meeting, marks it spent and returns the events. The
// approval's status carries the state between the calls, so one granted request opens the archive
// once.
constexpr Named MEETINGS{"meetings", "meeting"};

constexpr double APPROVER_SECONDS = 2.0;

std::string zstd_frame(const std::string& text) {
  // ZSTD_compressBound gives the worst case for this input size, so the output always has room.
  // The string is cut to the real length afterwards, or padding zeros would follow the frame.
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd: cannot compress the archive");
  out.resize(n);
  return out;
}

}  // namespace

void add_archive_routes(StoreRoutes& r) {
  r.get("/api/archive/verify", [](Call&, Store& s) {
    json::Value out = json::Value::object();
    out.member("ok") = true;
    out.member("entries") = static_cast<std::int64_t>(s.data["meetings"].size());
    out.member("errors") = json::Value::array();
    return out;
  });

  r.post("/api/archive/meetings/{meeting}/open-requests", [](Call& c, Store& s) {
    const std::string reason = c.required_text("reason");
    MEETINGS.at(s, c.param("meeting"));
    json::Value a = json::Value::object();
    a.member("id") = s.next_id("arq_", 1);
    a.member("kind") = "archive";
    a.member("status") = "pending";
    a.member("meeting") = c.param("meeting");
    a.member("summary") = "Open the raw archive of " + c.param("meeting");
    a.member("reason") = reason;
    a.member("requested_by") = c.user;
    a.member("decider") = REVIEWER;
    a.member("created_at") = Store::now_iso();
    // Nothing waits here: the handler only records when the decision is due, and the request
    // starts out pending.
    a.member("due_ms") = s.due_in(APPROVER_SECONDS);
    // Read before the move on the next line, which leaves the local record without its contents.
    const std::string id = a.get_string("id");
    s.data.member("approvals").member(id) = std::move(a);
    s.audit(c.user, "archive.request", "meeting/" + c.param("meeting"), one("approval", id));
    c.status(201);
    json::Value out = json::Value::object();
    out.member("approval") = id;
    out.member("status") = "pending";
    return out;
  });

  r.post("/api/archive/meetings/{meeting}/open", [](Call& c, Store& s) {
    const std::string id = c.required_text("approval");
    // Must run before the status is read, or a request whose time has come could still look
    // pending. The pointer into approvals is also taken only after this call.
    settle_approvals(s);
    const json::Value& meeting = MEETINGS.at(s, c.param("meeting"));
    json::Value* a = s.data.member("approvals").find(id);
    // An unknown id, another kind of approval, another meeting and another user's request all give
    // the same not-found answer, so the caller cannot tell which of them applied.
    if (a == nullptr || a->get_string("kind") != "archive" ||
        a->get_string("meeting") != c.param("meeting") || a->get_string("requested_by") != c.user)
      not_found("open request '" + id + "' for " + c.param("meeting"));
    const std::string status = a->get_string("status");
    if (status == "pending") conflict("the open request is still waiting for its approver");
    if (status == "rejected") throw HttpError(403, "the open request was rejected");
    if (status == "spent") throw HttpError(410, "the open request was already used");
    // Marking the request spent is what makes it single-use: the next call with this id gets 410.
    a->member("status") = "spent";
    s.audit(c.user, "archive.open", "meeting/" + c.param("meeting"), one("approval", id));
    json::Value out = json::Value::object();
    out.member("meeting") = c.param("meeting");
    const std::string& recipient = s.options().archive_recipient;
    // With no recipient configured, the events are returned as the meeting record holds them.
    if (recipient.empty()) {
      out.member("mode") = "sealed";
      out.member("events") = meeting["events"];
      return out;
    }
    std::string lines;
    // One canonical JSON document per line, each ended by a newline, so a reader can split the
    // decrypted text by lines.
    for (const json::Value& e : meeting["events"].as_array())
      lines += json::write_canonical(e) + "\n";
    // Compression has to come before encryption, since ciphertext has no patterns left to
    // compress.
    const std::string age = agecrypt::encrypt(zstd_frame(lines), {recipient});
    out.member("mode") = "recipient";
    out.member("ciphertext") =
        crypto::base64_encode(age, crypto::Base64Padding::padded, crypto::Base64Alphabet::standard);
    return out;
  });
}

}  // namespace vantrel::sandbox
