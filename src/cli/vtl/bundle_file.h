// The files the lifecycle verbs read and write: agent bundles and policy texts in, exported
// bundles out. Files are read before signing in, so a bad file never reaches the instance.
#pragma once

#include <string>
#include <vector>

#include "cli/base/console.h"
#include "vantrel/json/value.h"

namespace vantrel::cli::vtl {

// `_read_text`: "-" is all of stdin; any other path is read as UTF-8 text. Throws CliError
// "{path}: {reason}" when it cannot be read.
[[nodiscard]] std::string _read_text(Console& con, const std::string& path);

// `_read_bundle`: the parsed bundle, an object whose kind is AgentBundle or AgentBundleList.
// Throws CliError "{path}: not JSON (...)" or "{path}: not an agent bundle — ...".
[[nodiscard]] json::Value _read_bundle(Console& con, const std::string& path);

// `_bundle_names`: the agents a bundle names (metadata.name), in file order: the items of a
// list (entries that are not objects skipped) or the one bundle. Throws CliError when there is
// none or one has no name.
[[nodiscard]] std::vector<std::string> _bundle_names(const json::Value& bundle);

// Writes `text` to `path` whole: a temporary file beside it, renamed over it when complete.
// Throws CliError "{path}: {reason}".
void write_whole_file(const std::string& path, const std::string& text);

}  // namespace vantrel::cli::vtl
