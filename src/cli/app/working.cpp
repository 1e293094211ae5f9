/*
 * Builds the text of the working line from the spinner, the narrator's word, the elapsed seconds
 * and the latest calls. It keeps no state: the caller passes spin and seconds afresh for each
 * redraw.
 */
#include "cli/app/working.h"

#include "cli/app/session_list.h"
#include "cli/chat/live.h"
#include "cli/output/output.h"
#include "cli/output/values.h"

namespace vantrel::cli::app {

namespace {

std::string one_decimal(double s) { return fixed_text(s, 1); }

}  // namespace

Spans working_text(const Narrator* narrator, std::size_t spin, double seconds, const Mask& mask) {
  Spans out;
  out.push_back({std::string(SPIN[spin % 4]) + " ", Tone::Signal});
  out.push_back({narrator ? narrator->word() : "Working", Tone::SignalBold});
  out.push_back({" \u00b7 " + one_decimal(seconds) + "s", Tone::Dim});
  if (!narrator) return out;
  std::vector<CallRow> rows = narrator->rows();
  // At most the last six calls are shown: with 8 rows, from is 2.
  const std::size_t from = rows.size() > 6 ? rows.size() - 6 : 0;
  for (std::size_t i = from; i < rows.size(); ++i) {
    const CallRow& r = rows[i];
    // Any state other than "ok" or "held" is drawn red.
    const Tone tone = r.state == "ok" ? Tone::Green : r.state == "held" ? Tone::Yellow : Tone::Red;
    out.push_back({"\n  ", Tone::Plain});
    out.push_back({r.mark, tone});
    out.push_back({" " + visible(masked_by(mask, r.text), Lines::Replace), Tone::Plain});
    if (r.seconds != 0) out.push_back({"  " + one_decimal(r.seconds) + "s", Tone::Dim});
  }
  return out;
}

}  // namespace vantrel::cli::app
