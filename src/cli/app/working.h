// The working line of a running session: the spinner, the narrator's word and the seconds,
// the last finished calls, and below them the answer as typed so far (which the timeline takes
// from the narrator piece by piece: Timeline::working).
#pragma once

#include <cstddef>

#include "cli/app/spans.h"
#include "cli/app/text.h"

namespace vantrel::cli {
class Narrator;
}

namespace vantrel::cli::app {

// The lines above the answer, joined by "\n" in the spans' text, the server's through `mask`.
// `narrator` may be null ("Working").
Spans working_text(const Narrator* narrator, std::size_t spin, double seconds,
                   const Mask& mask = {});

}  // namespace vantrel::cli::app
