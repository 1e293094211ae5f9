// The working line of a running session: the spinner, the narrator's word and the seconds,
// the last finished calls, and the answer as typed so far.
#pragma once

#include <cstddef>

#include "cli/app/spans.h"
#include "cli/app/text.h"

namespace vantrel::cli {
class Narrator;
}

namespace vantrel::cli::app {

// Lines joined by "\n" in the spans' text, the server's through `mask`. `narrator` may be null
// ("Working"). Advances the narrator's reveal (typed()).
Spans working_text(Narrator* narrator, std::size_t spin, double seconds, const Mask& mask = {});

}  // namespace vantrel::cli::app
