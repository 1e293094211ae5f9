// A turn streamed as it happens, and the narration of its progress.
//
// stream_turn asks the server for the turn as a stream of events (model calls, tool and agent
// calls with their names, outcomes and durations, pieces of the answer), hands each event to
// a callback as it arrives, and returns the same result object the plain playground call
// would have returned. A server without the stream endpoint gets the plain call instead. The
// line-mode commands do not stream; the full-screen app does.
//
// The event format, a subset of server-sent events. Lines are read in order, their line ends
// removed:
//   "event: " KIND    sets the pending event's kind
//   "data: " TEXT     appends TEXT to the pending data, with no separator between two lines
//   ""                ends an event when a kind is pending: the data is parsed as JSON (empty
//                     data, data that is not JSON, and JSON that is not an object all give
//                     {}), and the event is {"kind": KIND, ...data} with the data's fields
//                     merged over it, so a "kind" in the data wins; kind and data are cleared.
//                     With no kind pending, only the data is cleared.
//   anything else     ignored. An event not ended by an empty line before the stream ends is
//                     lost.
// One event (its kind and data, or a single line) may hold at most MAX_EVENT_BYTES; beyond
// that the turn fails, so a faulty server cannot grow memory without end. One turn may bring at
// most MAX_TURN_TEXT bytes of answer (every "delta" counted, retracted ones too) and
// MAX_TURN_ROWS finished calls: past either, the stream is closed and the turn ends with
// AnswerTooLong, so an endless stream neither grows the narrator nor runs for ever.
//
// The Narrator keeps what a working line displays: a phrase for the current phase, drawn only
// from what the events say and moving on every WORD_EVERY seconds; one row per finished call;
// the answer so far, of which a growing prefix is revealed frame by frame.
//
// Thread-safety: stream_turn calls `on_event` on the caller's thread, in the order events
// arrive. A Narrator is fed by one thread (hear) and read by another (word, typed, typed_since,
// rows); every operation takes its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/base/cli_error.h"
#include "cli/chat/clock.h"
#include "cli/client/session.h"
#include "vantrel/json/value.h"

namespace vantrel::cli {

constexpr std::size_t MAX_EVENT_BYTES = 8u << 20;
constexpr std::size_t MAX_TURN_TEXT = 4u << 20;
constexpr std::size_t MAX_TURN_ROWS = 10000;

// A turn stream that passed MAX_TURN_TEXT or MAX_TURN_ROWS. Its message is the warning the
// turn ends with, "This answer passed 4 MiB; the rest was not shown."; what was handed on
// before it (the answer up to the cap) stays the caller's to show.
class AnswerTooLong : public CliError {
 public:
  AnswerTooLong();
};

// Seconds per narration word.
constexpr double WORD_EVERY = 2.4;
extern const std::vector<std::string> THINKING;
extern const std::vector<std::string> WRITING;
extern const std::vector<std::string> AFTER;
extern const std::vector<std::string> FETCHING;
extern const std::vector<std::string> CHANGING;

// Whether a tool name changes something: one of the seventeen write words (create, update,
// ..., cancel) begins the name or follows a ".", "_" or "-" in it (any case).
bool writes(std::string_view tool);

// Runs of "_" and "-" become one blank; a lower-case ASCII letter that begins a word is
// upper-cased: "service_now" -> "Service Now".
std::string _titled(std::string_view text);

struct Described {
  std::string system;              // where the call goes: "Jira", "Triage Bot", ""
  std::string verb;                // "Asking", "Noting", "Changing" or "Reading"
  std::vector<std::string> words;  // the phrases of its phase
};
// What a "tool" event's call is: its system, whether it reads or changes, its phase words.
Described describe(const json::Value& ev);

struct CallRow {
  std::string mark;   // "⏸" held, "✓" ok, "✕" failed
  std::string state;  // "held", "ok", "failed"
  std::string text;   // "Prepared a change in Jira"
  double seconds = 0;
  friend bool operator==(const CallRow&, const CallRow&) = default;
};
// One finished call (a "tool" event with state "end").
CallRow row(const json::Value& ev);

// The event-stream reader: feed it the stream's lines in order; it gives each finished event.
// Throws CliError when one event grows beyond MAX_EVENT_BYTES.
class EventReader {
 public:
  std::optional<json::Value> line(std::string_view text);

 private:
  std::optional<std::string> kind_;
  std::string data_;
};

using EventFn = std::function<void(const json::Value& ev)>;

// The turn's result object, streamed from POST /api/agents/{key}/playground/stream (`body`:
// "message", "session", optionally "files"), every other event handed to `on_event` (whose
// failures are swallowed). Falls back to the plain call when the server answers the stream
// with 400 or more, or cannot be connected to. Throws AnswerTooLong past the turn's caps (the
// "delta" that crosses the text cap is handed on cut to it). Throws CliError: an "error" event
// ("detail", else "the turn failed ({status})"), a stream that ends without "done" ("the
// connection closed before the answer came; try again"), an oversized event, "cannot reach
// ..." for other transport failures, and whatever the plain call raises.
json::Value stream_turn(Session& s, const std::string& agent, const json::Value& body,
                        const EventFn& on_event);

class Narrator {
 public:
  explicit Narrator(Clock& clock = command_clock());

  // Feeds one event: "model" start, "tool" start/end, "delta", "retract" change the phase,
  // the rows or the text; anything else is ignored.
  void hear(const json::Value& ev);
  // The part of the answer to show now; each call reveals at least 4 more characters, or a
  // fifth of the backlog (rounded up) when that is more. Characters are code points.
  std::string typed();
  // The same reveal, handed over in pieces to a reader that keeps what it was given, so that a
  // frame costs what it reveals rather than the whole answer again. The reader passes the
  // `epoch` and `end` of the last piece it took (0 and 0 the first time).
  struct Typed {
    std::uint64_t epoch = 0;  // the answer's: a retraction begins a new one, unique in the process
    std::size_t from = 0;     // where `piece` begins in the part shown: 0 after a new epoch
    std::string piece;        // what is shown past `from`, cut between code points
    std::size_t end() const { return from + piece.size(); }
  };
  Typed typed_since(std::uint64_t epoch, std::size_t end);
  // The narration word for now: the phase's words walked once, WORD_EVERY seconds each, the
  // last one kept; "Working" when there are none.
  std::string word() const;
  // Seconds since the turn began.
  double clock() const;

  // Snapshots, for drawing.
  std::vector<CallRow> rows() const;
  int models() const;
  std::string text() const;

 private:
  void phase(const std::vector<std::string>& words);
  // Advances the reveal by one step (typed()).
  void reveal();

  Clock& clock_;
  mutable std::mutex mu_;
  Clock::time_point started_;
  Clock::time_point phase_at_;
  std::vector<std::string> words_;
  std::vector<CallRow> rows_;
  int models_ = 0;
  std::string text_;
  std::size_t text_chars_ = 0;  // code points in text_
  std::size_t shown_ = 0;       // code points of text_ revealed
  // Where the revealed part ends in text_ (first_chars' cut) and the code points before it.
  std::size_t cut_ = 0, cut_chars_ = 0;
  std::uint64_t epoch_;
};

}  // namespace vantrel::cli
