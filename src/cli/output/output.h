// Payload printing in three formats (table, JSON, YAML), notes on stderr, and colour.
//
// Standard output holds nothing but the payload; everything else goes through note() to
// standard error. Colour follows NO_COLOR (present, even empty: off), ORVA_FORCE_COLOR
// (non-empty: on), else whether the stream is a terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/base/console.h"
#include "vantrel/json/value.h"

namespace vantrel::cli {

enum class Stream { Out, Err };

// Whether colour is written to `stream` of `con`.
bool color_enabled(const Console& con, Stream stream = Stream::Out);
// `text`, its control characters made visible (line feeds and tabs kept), wrapped in the SGR
// code of `colour` (green, red, yellow, dim, bold, cyan) when colour is enabled; without the
// wrapping otherwise, and for an unknown colour. The Console remembers what it painted, so a
// table cell or a note holding that text keeps orva's colour (and a table takes it as orva's
// own wording) while any other escape sequence in it is shown as text.
std::string paint(const Console& con, std::string_view text, std::string_view colour,
                  Stream stream = Stream::Out);
// A health/status word painted by the state-word table (case-insensitive lookup); any other
// word is returned with its control characters made visible.
std::string state(const Console& con, std::string_view word, Stream stream = Stream::Out);

// The cell text of a value: "-" for null/""/empty list, yes/no, lists joined by ",", objects
// as one-line sorted JSON, numbers in their JSON text, line feeds as blanks, and every other
// control character made visible (visible() with Lines::Replace).
std::string cell(const json::Value& v);
// Whether tab and line feed pass through visible() unchanged (multi-line text such as a
// message body) or are shown like every other control character (one-line text).
enum class Lines { Keep, Replace };
// `text` (from the instance, never orva's own painting) with every control character made
// visible, so that no server text can drive the terminal: C0 and DEL in caret form ("\x1b" as
// "^[", DEL as "^?"), C1 characters (U+0080 to U+009F) and bytes that are not UTF-8 as "\x9b".
// The characters that would reorder or hide text on screen (U+061C, U+200B, U+200E, U+200F,
// U+202A to U+202E, U+2060, U+2066 to U+2069, U+FEFF) are named as "<U+202E>", so that no
// server text can disguise what a person reads. Everything else, non-ASCII text included (the
// zero-width joiner and non-joiner too), is kept as it is.
std::string visible(std::string_view text, Lines lines = Lines::Keep);
// `text` with every secret of the Console (add_secret(), also in its JSON-escaped form) as
// "***" (one shorter than 6 characters only where no letter or digit touches it), and the password
// of every URL with user information ("https://u:***@host").
std::string redact(const Console& con, std::string_view text);
// `text` with `secret` (as it stands and as written inside JSON text) as "***", by the rule of
// redact(); for a secret that is not the Console's, such as a legacy command's own options.
std::string redacted(std::string text, const std::string& secret);
// `url` with the password of its user information as "***"; unchanged without one.
std::string mask_url(std::string_view url);
// What a person is shown of a message (a note, an error): its control characters made visible
// (line feeds and tabs kept), orva's own painting left as painting (a secret inside it masked
// there and the run painted again), and redacted by the rule of redact() in the `outside` parts
// (those of the text that came from outside: server text, echoed input). In the rest, orva's
// own wording, only a secret that cannot be one of its words is masked (6 characters or more,
// not all letters), so that a secret never blanks out a word orva wrote itself.
std::string for_person(const Console& con, std::string_view text,
                       const std::vector<std::string>& outside = {});
// What for_person masks in `text`, and nothing else changed: no character is made visible. For
// text that a later layer shows, such as a line of the full-screen app.
std::string masked(const Console& con, std::string_view text,
                   const std::vector<std::string>& outside = {});
// `text` from outside (server text, echoed input) for a place in a line of orva's own: every
// secret masked in it by the rule of redact(), then made visible (visible()). A line built of
// such pieces needs no `outside` parts: the rest of it is orva's own wording.
std::string from_outside(const Console& con, std::string_view text, Lines lines = Lines::Keep);
// Secrets masked by the rule of redact() in text that arrives in pieces, such as an answer
// streamed to the screen. What feed() returns is final and masked, and all of it together is
// what redact() makes of the whole text: each secret is looked for as redact() looks for it, in
// stages, each holding back only what could still be the start of its secret (and the letter
// after it), and a URL is held back until its host part ends (at most 4 KiB). Pieces end
// between code points, and so does what it returns.
class StreamRedactor {
 public:
  explicit StreamRedactor(const Console& con) : con_(&con) {}
  // What of the text so far is now safe to show, masked; "" while all of it is held back.
  [[nodiscard]] std::string feed(std::string_view piece);
  // The rest, masked.
  [[nodiscard]] std::string finish();

 private:
  struct Stage {
    std::string form;  // one form of a secret, as redact() masks it
    std::string held;  // what came in and is not decided yet
    char last = '\0';  // the last character let out
  };
  std::string run(std::string_view piece, bool final);

  const Console* con_;
  std::size_t seen_ = 0;  // the Console's secrets when the stages were made (it only adds some)
  std::vector<Stage> stages_;
  std::string url_held_;  // from a "://" whose host part has not ended yet
  std::string ready_;     // masked, waiting for the rest of its last code point
};
// `value` with every text in it, member names too, masked by the rule of redact(): server JSON
// that lines of orva's own are built from, so that its words stay whole around the masks.
json::Value redact_value(const Console& con, const json::Value& value);
// A table cell of orva's own wording `text` (any text from outside in it already through
// from_outside() or redact()), for the rows of this Console's tables only: a table shows it as
// `text`, while it masks every secret in any other cell of a value (text, number, list,
// object) that paint() did not make; yes/no and "-" are orva's. The cell is marked as itself,
// not by its text, so that a server's value equal to one of orva's words is still the server's.
json::Value own_cell(const Console& con, std::string text);
// The text of a cell made by own_cell() on this Console, or nullptr for any other value.
const std::string* own_text(const Console& con, const json::Value& cell);

// Code points after removing ESC[...m sequences.
std::size_t visible_len(std::string_view s);

using Row = std::vector<json::Value>;
// The table as text, no final line break; "(nothing to show)" without rows. A secret is masked
// in the cells from outside (see own_cell()) before they are measured and cut.
std::string render_table(const Console& con, const std::vector<std::string>& header,
                         const std::vector<Row>& rows, std::size_t max_width = 60);
// render_table with max_width 90.
std::string emit_table(const Console& con, const std::vector<std::string>& header,
                       const std::vector<Row>& rows);
// YAML text of `data`, without a final line break.
std::string to_yaml(const json::Value& data);
// The indented JSON text of `data` (2 spaces, keys sorted, non-ASCII escaped).
std::string to_json(const json::Value& data);

// Prints `payload` in `fmt` and a line break: "json" (through the --jq program when the run
// has one), "yaml", else a table from header/rows
// (or from the payload's own shape when no header is given). JSON and YAML carry the payload
// as it is; a table, and the lines of a list or a single value, mask as render_table() does.
void emit(Console& con, std::string_view fmt, const json::Value& payload,
          const std::optional<std::vector<std::string>>& header = std::nullopt,
          const std::vector<Row>& rows = {});
// Prints `payload` through the run's --jq program (Console::jq, which must be set): each
// result on its own line as it comes, strings raw. The program may take what its reading of the
// payload needs and the response cap (ORVA_MAX_RESPONSE_MB) beyond it. Throws CliError (1) with
// jq's message when it fails (out of that memory: "jq: cannot allocate memory"), Interrupted on
// Ctrl-C.
void emit_filtered(Console& con, const json::Value& payload);
// The environment a --jq program sees ("NAME=value"): the Console's, without the variables that
// hold a credential and without any whose value is a secret of the Console.
std::vector<std::string> jq_environment(const Console& con);
// Flushes stdout, writes for_person(msg, outside) and a line break to stderr, flushes it.
void note(Console& con, std::string_view msg, const std::vector<std::string>& outside = {});

// "ok" stays "ok", "degraded" becomes "warn", anything else (absent too) "fail".
std::string state_word(const json::Value& status);

}  // namespace vantrel::cli
