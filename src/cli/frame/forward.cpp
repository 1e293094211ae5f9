/*
 * Ignores both arguments and returns nullopt for every invocation.
 */
#include "cli/frame/forward.h"

namespace vantrel::cli {

std::optional<int> forward_legacy(Console&, const std::vector<std::string>&) {
  return std::nullopt;
}

}  // namespace vantrel::cli
