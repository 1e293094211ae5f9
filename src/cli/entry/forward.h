// Handing invocations meant for the legacy command line over to it.
//
// Implicitly, before orva parses: a first word that is a legacy verb, or an option only the
// legacy command line has, sends the words over whole and unchanged; the legacy command line
// then finds its instance and credential by its own rules. Explicitly, `orva vtl WORDS...`
// fills in orva's instance URL and credential where the words and the legacy variables give
// none. Either way the legacy command line's exit status is orva's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/base/command.h"
#include "cli/base/console.h"

namespace vantrel::cli {

// The legacy verbs orva does not define itself.
extern const std::vector<std::string> VTL_VERBS;

// True when the first occurrence of `word` among `words` is not the first word and follows an
// option that takes a value (so `word` is that value, not a verb).
bool _is_option_value(const std::vector<std::string>& words, const std::string& word);

// The legacy command line's exit status when `words` are for it (they are run there whole and
// unchanged), else nullopt and orva parses them itself.
std::optional<int> forward_legacy(Console& con, const std::vector<std::string>& words);

// `orva vtl`: the words after `vtl` with "--url" and orva's URL put in front, and VANTREL_TOKEN
// set to orva's credential, unless the words or the legacy variables name their own; then the
// legacy command line's exit status.
int _forward_vtl(Args& args, std::vector<std::string> words);

}  // namespace vantrel::cli
