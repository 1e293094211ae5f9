/*
 * Reads the input of the bundle and policy verbs and writes exported bundles. Text passes through
 * checks in layers: _read_text gets the bytes and insists on UTF-8, _read_bundle parses them and
 * checks the kind, and _bundle_names expects a bundle that has passed both. Failures handled here
 * become a CliError, mostly prefixed with the path.
 */
#include "cli/vtl/bundle_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/base/cli_error.h"
#include "cli/base/helpers.h"
#include "cli/store/atomic_file.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::vtl {

namespace fs = std::filesystem;

std::string _read_text(Console& con, const std::string& path) {
  std::string text;
  if (path == "-") {
    text = _text_arg(con, "-");
  } else {
    auto fail = [&](int err) { return CliError(path + ": " + std::strerror(err)); };
    std::error_code ec;
    // Opening a directory as a stream can succeed on Linux and fail only on reading, so it is
    // refused first. The error_code overload keeps a missing path from throwing here; the open
    // below then reports it.
    if (fs::is_directory(path, ec)) throw fail(EISDIR);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw fail(errno);
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw fail(EIO);
    text = buf.str();
  }
  if (!json::valid_utf8(text)) throw CliError(path + ": not UTF-8 text");
  return text;
}

json::Value _read_bundle(Console& con, const std::string& path) {
  const std::string text = _read_text(con, path);
  json::Value bundle;
  try {
    bundle = json::parse(text);
  } catch (const json::ParseError& e) {
    throw CliError(path + ": not JSON (" + e.what() + ")");
  }
  const std::string kind = bundle.is_object() ? bundle.get_string("kind") : "";
  if (kind != "AgentBundle" && kind != "AgentBundleList") {
    throw CliError(path +
                   ": not an agent bundle — expected kind AgentBundle or AgentBundleList (vtl "
                   "export writes one)");
  }
  return bundle;
}

std::vector<std::string> _bundle_names(const json::Value& bundle) {
  // These point into `bundle`, which must stay alive and unchanged until the names are copied out.
  std::vector<const json::Value*> bundles;
  if (bundle.get_string("kind") == "AgentBundleList") {
    const json::Value& items = bundle["items"];
    if (items.is_array()) {
      for (const json::Value& item : items.as_array()) {
        if (item.is_object()) bundles.push_back(&item);
      }
    }
  } else {
    bundles.push_back(&bundle);
  }
  std::vector<std::string> names;
  for (const json::Value* b : bundles) names.push_back((*b)["metadata"].get_string("name"));
  // Reached by a list with no usable items, such as an empty `items`; a single bundle always gives
  // one entry, even when its name is empty.
  if (names.empty()) throw CliError("every bundle in the file needs metadata.name");
  for (const std::string& name : names) {
    if (name.empty()) throw CliError("every bundle in the file needs metadata.name");
  }
  return names;
}

void write_whole_file(const std::string& path, const std::string& text) {
  try {
    replace_file(path, text, {.mode = std::nullopt, .flush = Flush::ToDisk});
  } catch (const fs::filesystem_error& e) {
    throw CliError(path + ": " + std::strerror(e.code().value()));
  }
}

}  // namespace vantrel::cli::vtl
