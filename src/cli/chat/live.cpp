/*
 * Runs one turn over an event stream and turns its events into progress to display. stream_turn
 * posts the request and feeds each received line to an EventReader; a finished event is checked
 * against the turn's caps, then ends the turn or goes to the callback. A Narrator, fed such events
 * through hear(), sorts them into phases, rows and answer text, with describe() and row() wording
 * the tool calls. Its drawing side shares that state under one mutex, and each typed() or
 * typed_since() call moves the reveal forward, so drawing changes state too.
 */
#include "cli/chat/live.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "cli/base/cli_error.h"
#include "cli/base/interrupt.h"
#include "cli/chat/chat.h"
#include "cli/chat/text.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/values.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {

// word() walks the phrases in order and stays on the last, so their order matters: with 10 phrases
// at 2.4 seconds each, the last shows from 21.6 seconds on.
const std::vector<std::string> THINKING = {"Thinking",
                                           "Reading it closely",
                                           "Connecting the dots",
                                           "Cross-checking",
                                           "Weighing it up",
                                           "Untangling the details",
                                           "Piecing it together",
                                           "Double-checking",
                                           "Lining up the facts",
                                           "Getting it right"};
const std::vector<std::string> WRITING = {"Writing the answer", "Putting it into words"};
const std::vector<std::string> AFTER = {"Reading what came back", "Making sense of it",
                                        "Checking the details", "Putting it together",
                                        "Shaping the answer"};
const std::vector<std::string> FETCHING = {"Looking it up in", "Searching", "Sifting through",
                                           "Checking with"};
const std::vector<std::string> CHANGING = {"Preparing a change in", "Lining up the change in",
                                           "Drafting the change in"};

namespace {

using json::Value;

constexpr double CONNECT_SECONDS = 15.0;
constexpr double STALL_SECONDS = 60.0;
const std::vector<std::string> FIRST_WORDS = {"Reading your request"};

constexpr std::string_view WRITE_WORDS[] = {
    "create",  "update", "patch", "post", "put",    "delete", "submit", "close", "assign",
    "approve", "reject", "set",   "add",  "remove", "send",   "write",  "cancel"};

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::vector<std::string> each_followed_by(const std::vector<std::string>& phrases,
                                          const std::string& system) {
  std::vector<std::string> out;
  for (const std::string& p : phrases) out.push_back(p + " " + system);
  return out;
}

// Code points in UTF-8 `s`.
std::size_t chars_in(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string too_large() {
  return "the server sent a turn event larger than " + std::to_string(MAX_EVENT_BYTES >> 20) +
         " MiB";
}

// The first `n` bytes of UTF-8 `s`, cut back to a character boundary.
std::string first_bytes(const std::string& s, std::size_t n) {
  // Past this test s[n] exists, so the loop may look at it. For "aé" (3 bytes) and n = 2, s[2] is
  // a continuation byte, so n drops to 1 and "a" is returned.
  if (n >= s.size()) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Epochs of narrators' answers, unique in the process, so that a reader never takes one
// narrator's answer for another's.
std::uint64_t new_epoch() {
  // Counting starts at 1, so the epoch 0 that a new reader passes matches no narrator. Atomic,
  // since narrators may be made on several threads.
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

bool connect_failure(const std::string& kind) {
  return kind == "connection refused" || kind == "connection failed" ||
         kind == "could not resolve host" || kind == "could not resolve proxy";
}

}  // namespace

bool writes(std::string_view tool) {
  const std::string name = lower(tool);
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Tries a match only at index 0 or right after a separator. "list_updates" matches at index 5
    // through "update", as the word need only begin there; "recreate" does not match.
    if (i > 0 && name[i - 1] != '.' && name[i - 1] != '_' && name[i - 1] != '-') continue;
    const std::string_view rest = std::string_view(name).substr(i);
    for (std::string_view w : WRITE_WORDS)
      if (rest.starts_with(w)) return true;
  }
  return false;
}

std::string _titled(std::string_view text) {
  std::string out;
  // True while inside a run of joiners, so only the first of them gives a blank: "a--b_c" becomes
  // "a b c" here and "A B C" after the second loop.
  bool in_run = false;
  for (char c : text) {
    const bool joiner = c == '_' || c == '-';
    if (!joiner) {
      out += c;
    } else if (!in_run) {
      out += ' ';
    }
    in_run = joiner;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    // A non-ASCII byte belongs to a letter, so the letter after it does not begin a word.
    const bool starts_word =
        i == 0 || !(is_ascii_alnum(out[i - 1]) || static_cast<unsigned char>(out[i - 1]) >= 0x80);
    if (c >= 'a' && c <= 'z' && starts_word) out[i] = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

Described describe(const Value& ev) {
  const std::string name = text_of(ev["name"]);
  const std::string via = text_of(ev["via"]);
  auto agent_named = [&](std::string_view prefix) {
    std::string_view rest = name;
    if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    return std::string(trimmed(_titled(rest)));
  };
  if (via == "subagent" || name.starts_with("subagent ")) {
    const std::string who = agent_named("subagent ");
    return {who, "Asking", {"Asking " + who, "Waiting on " + who}};
  }
  if (via == "remote_agent" || name.starts_with("remote agent ")) {
    const std::string who = agent_named("remote agent ");
    return {who, "Asking", {"Asking " + who, "Hearing back from " + who}};
  }
  if (via == "state") return {"", "Noting", {"Noting it for this chat"}};
  // "jira.create_issue" splits into "jira" and "create_issue": writes() sees only the tool part,
  // and the result is system "Jira" with verb "Changing". A name without a dot is all tool and
  // names the system itself, as "web_search" gives "Web Search".
  const std::size_t dot = name.find('.');
  const std::string server = dot == std::string::npos ? "" : name.substr(0, dot);
  const std::string tool = dot == std::string::npos ? name : name.substr(dot + 1);
  const std::string system = _titled(server.empty() ? tool : server);
  if (writes(tool)) return {system, "Changing", each_followed_by(CHANGING, system)};
  return {system, "Reading", each_followed_by(FETCHING, system)};
}

CallRow row(const Value& ev) {
  const std::string status = text_of(ev["status"]);
  const bool held = status == "pending";
  const bool ok = !truthy(ev["error"]) && !held && status != "denied";
  const Described d = describe(ev);
  std::string past = "Looked up";
  if (d.verb == "Asking") past = "Asked";
  if (d.verb == "Changing") past = "Prepared a change in";
  if (d.verb == "Noting") past = "Noted";
  CallRow r;
  r.mark = held ? "\u23F8" : ok ? "\u2713" : "\u2715";
  r.state = held ? "held" : ok ? "ok" : "failed";
  r.text = std::string(trimmed(past + " " + d.system));
  const Value& ms = ev["ms"];
  r.seconds = ms.is_number() ? ms.as_double() / 1000.0 : 0.0;
  return r;
}

AnswerTooLong::AnswerTooLong()
    : CliError("This answer passed " + std::to_string(MAX_TURN_TEXT >> 20) +
               " MiB; the rest was not shown.") {}

std::optional<Value> EventReader::line(std::string_view text) {
  if (text.starts_with("event: ")) {
    kind_ = std::string(text.substr(7));
  } else if (text.starts_with("data: ")) {
    data_.append(text.substr(6));
  } else if (text.empty()) {
    if (!kind_) {
      data_.clear();
      return std::nullopt;
    }
    Value data;
    if (!data_.empty()) {
      try {
        data = json::parse(data_);
      } catch (const json::ParseError&) {
        // Data that is not JSON gives an empty object.
      }
    }
    Value ev = Value::object();
    ev.set("kind", *kind_);
    if (data.is_object())
      for (auto& [k, v] : data.as_object()) ev.set(k, std::move(v));
    kind_.reset();
    data_.clear();
    return ev;
  }
  // Checked after each line that ends no event, so many small data lines count together; the
  // length of a single line is bounded by max_line in stream_turn.
  if (data_.size() + (kind_ ? kind_->size() : 0) > MAX_EVENT_BYTES) throw CliError(too_large());
  return std::nullopt;
}

Value stream_turn(Session& s, const std::string& agent, const Value& body,
                  const EventFn& on_event) {
  HttpClient& client = s.authed();
  HttpRequest req;
  req.method = "POST";
  req.path = "/api/agents/" + q(agent) + "/playground/stream";
  req.body = json::write_plain(body);
  req.content_type = "application/json";
  req.headers.emplace_back("Accept", "text/event-stream");
  req.connect_timeout = CONNECT_SECONDS;
  req.stall_timeout = STALL_SECONDS;
  req.max_line = MAX_EVENT_BYTES;

  EventReader reader;
  std::optional<Value> result;
  std::size_t text_bytes = 0, rows = 0;
  bool cut = false;  // a cap was passed: the transfer ends here
  auto on_line = [&](std::string_view line) -> bool {
    std::optional<Value> ev = reader.line(line);
    if (!ev) return true;
    const std::string kind = text_of((*ev)["kind"]);
    if (kind == "delta") {
      const std::string piece = text_of((*ev)["text"]);
      // text_bytes cannot be above the cap here, so the subtraction does not wrap: a piece that
      // crosses the cap sets cut, and the transfer stops after that event. With 4194300 bytes
      // counted, a 10-byte piece is cut to its first 4 bytes, or fewer if a character would be
      // split.
      if (piece.size() > MAX_TURN_TEXT - text_bytes) {
        cut = true;
        ev->set("text", first_bytes(piece, MAX_TURN_TEXT - text_bytes));
      }
      text_bytes += piece.size();
    } else if (kind == "tool" && text_of((*ev)["state"]) == "end" && ++rows > MAX_TURN_ROWS) {
      cut = true;
      return false;
    }
    if (kind == "done") {
      const Value* turn = ev->find("turn");
      result = turn != nullptr ? std::move(*turn) : Value::object();
      return false;
    }
    if (kind == "error") {
      const Value& detail = (*ev)["detail"];
      if (detail.is_string() && !detail.as_string().empty()) {
        const std::string shown = visible(detail.as_string(), Lines::Replace);
        throw CliError(shown, EXIT_ERROR, {shown});
      }
      const std::string status = visible(text_of((*ev)["status"]), Lines::Replace);
      throw CliError("the turn failed (" + status + ")", EXIT_ERROR, {status});
    }
    if (on_event) {
      try {
        on_event(*ev);
      } catch (const Interrupted&) {
        // Ctrl-C has to end the turn, so it passes by the catch-all that swallows the callback's
        // other failures.
        throw;
      } catch (...) {
        // The display's trouble is not the turn's: the stream goes on.
      }
    }
    return !cut;
  };

  HttpResponse resp;
  try {
    resp = client.stream(req, on_line);
  } catch (const ResponseTooLarge&) {
    throw CliError(too_large());
  } catch (const TransportError& e) {
    // Only a failure to connect leads to the plain call. After other failures the server may
    // already be working on the turn, and a second request could run it twice.
    if (connect_failure(e.kind())) return playground_turn(s, agent, body);
    throw cannot_reach(s, e);
  }
  // Tested before result: an error response brings no "done" and would otherwise be reported as a
  // closed connection.
  if (resp.status >= 400) return playground_turn(s, agent, body);  // no stream endpoint
  if (cut) throw AnswerTooLong();
  if (result) return std::move(*result);
  throw CliError("the connection closed before the answer came; try again");
}

Narrator::Narrator(Clock& clock)
    : clock_(clock),
      started_(clock.now()),
      phase_at_(started_),
      words_(FIRST_WORDS),
      epoch_(new_epoch()) {}

// The caller holds mu_, which is not recursive, so this must not lock it. The phrases restart from
// the first even when the words are the same as before.
void Narrator::phase(const std::vector<std::string>& words) {
  words_ = words;
  phase_at_ = clock_.now();
}

void Narrator::hear(const Value& ev) {
  const std::string kind = text_of(ev["kind"]);
  const std::string state = text_of(ev["state"]);
  if (kind == "tool" && (state == "start" || state == "end")) {
    // Worked out before the lock is taken; both are pure.
    if (state == "start") {
      const Described d = describe(ev);
      std::lock_guard<std::mutex> g(mu_);
      phase(d.words);
    } else {
      CallRow r = row(ev);
      std::lock_guard<std::mutex> g(mu_);
      rows_.push_back(std::move(r));
      phase(models_ > 0 ? AFTER : THINKING);
    }
    return;
  }
  std::lock_guard<std::mutex> g(mu_);
  if (kind == "model" && state == "start") {
    ++models_;
    phase(rows_.empty() ? THINKING : AFTER);
  } else if (kind == "delta") {
    // Only the first text starts the phase; restarting it with every piece would keep word() on
    // the first phrase.
    if (text_.empty()) phase(WRITING);
    const std::string piece = text_of(ev["text"]);
    text_ += piece;
    text_chars_ += chars_in(piece);
  } else if (kind == "retract") {
    // The reveal counters index text_, so they go back to 0 with it, and the new epoch makes
    // typed_since() send from the start rather than add to withdrawn text.
    text_.clear();
    text_chars_ = 0;
    shown_ = 0;
    cut_ = cut_chars_ = 0;
    epoch_ = new_epoch();
    phase(models_ > 0 ? AFTER : THINKING);
  }
}

void Narrator::reveal() {
  if (text_chars_ > shown_) {
    const std::size_t behind = text_chars_ - shown_;
    // A fifth, rounded up: 100 characters behind reveals 104 / 5 = 20, while 12 behind gives 3 and
    // so the minimum of 4. The next line keeps shown_ within the text.
    shown_ += std::max<std::size_t>(4, (behind + 4) / 5);
    shown_ = std::min(shown_, text_chars_);
  }
  // first_chars(text_, shown_), its loop taken up where it last stopped: the text before that
  // only ever grows at its end.
  for (; cut_ < text_.size(); ++cut_) {
    // Continuation bytes pass without counting, so the loop stops only at the first byte of a
    // character or at the end. For "é!" with shown_ = 1 it goes over both bytes of "é" and stops
    // at cut_ = 2.
    if ((static_cast<unsigned char>(text_[cut_]) & 0xC0) == 0x80) continue;
    if (cut_chars_ == shown_) break;
    ++cut_chars_;
  }
}

std::string Narrator::typed() {
  std::lock_guard<std::mutex> g(mu_);
  reveal();
  return text_.substr(0, cut_);
}

Narrator::Typed Narrator::typed_since(std::uint64_t epoch, std::size_t end) {
  std::lock_guard<std::mutex> g(mu_);
  reveal();
  Typed t;
  t.epoch = epoch_;
  // The min keeps substr() in range if the reader passes an end beyond the cut. With a matching
  // epoch, end 6 and cut_ 10, from is 6 and the piece holds 4 bytes.
  t.from = epoch == epoch_ ? std::min(end, cut_) : 0;
  t.piece = text_.substr(t.from, cut_ - t.from);
  return t;
}

std::string Narrator::word() const {
  std::lock_guard<std::mutex> g(mu_);
  if (words_.empty()) return "Working";
  const double since = std::chrono::duration<double>(clock_.now() - phase_at_).count();
  const double periods = std::floor(std::max(0.0, since) / WORD_EVERY);
  // Compared as doubles before the cast, so a very long phase cannot overflow the index. With the
  // 5 phrases of AFTER, 5 seconds give floor(5 / 2.4) = 2, the third phrase, and 10 seconds or
  // more give the last.
  const std::size_t n = periods >= static_cast<double>(words_.size())
                            ? words_.size() - 1
                            : static_cast<std::size_t>(periods);
  return words_[n];
}

double Narrator::clock() const {
  std::lock_guard<std::mutex> g(mu_);
  return std::chrono::duration<double>(clock_.now() - started_).count();
}

std::vector<CallRow> Narrator::rows() const {
  std::lock_guard<std::mutex> g(mu_);
  return rows_;
}

int Narrator::models() const {
  std::lock_guard<std::mutex> g(mu_);
  return models_;
}

std::string Narrator::text() const {
  std::lock_guard<std::mutex> g(mu_);
  return text_;
}

}  // namespace vantrel::cli
