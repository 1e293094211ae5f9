#include "cli/vtl/bundle_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/frame/cli_error.h"
#include "cli/frame/helpers.h"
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
  if (names.empty()) throw CliError("every bundle in the file needs metadata.name");
  for (const std::string& name : names) {
    if (name.empty()) throw CliError("every bundle in the file needs metadata.name");
  }
  return names;
}

void write_whole_file(const std::string& path, const std::string& text) {
  auto fail = [&](int err) { return CliError(path + ": " + std::strerror(err)); };
  const fs::path target(path);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string tmp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw fail(errno);
  // mkstemp makes the file 0600; the bundle gets the mode any new file of the user's gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  int err = 0;
  if (::fchmod(fd, 0666 & ~mask) != 0) err = errno;
  for (std::size_t done = 0; err == 0 && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    throw fail(err);
  }
}

}  // namespace vantrel::cli::vtl
