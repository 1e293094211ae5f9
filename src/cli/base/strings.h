// Small string helpers that the configuration store and the client both need.
#pragma once

#include <string_view>

namespace vantrel::cli {

// `url` (or a path) without the "/" characters it ends with.
inline std::string_view without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

}  // namespace vantrel::cli
