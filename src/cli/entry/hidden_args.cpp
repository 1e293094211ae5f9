/*
 * Blanks the values of the listed options inside argv itself, so the caller must have copied the
 * words first.
 */
#include "cli/entry/hidden_args.h"

#include <cstring>
#include <string_view>

namespace vantrel::cli {

namespace {

constexpr std::string_view SECRET_OPTIONS[] = {"--token", "--password"};

void overwrite(char* value) {
  const std::size_t len = std::strlen(value);
  // The length is measured before the first write: "secret" becomes three stars and three NULs,
  // "ab" two stars.
  for (std::size_t i = 0; i < len; ++i) value[i] = i < 3 ? '*' : '\0';
}

}  // namespace

void hide_secret_args(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word(argv[i]);
    if (word == "--") return;
    for (std::string_view option : SECRET_OPTIONS) {
      if (word == option && i + 1 < argc) {
        // The increment also steps over the value, so a value that reads "--" does not end the
        // scan.
        overwrite(argv[++i]);
        break;
      }
      if (word.size() > option.size() && word.starts_with(option) && word[option.size()] == '=') {
        overwrite(argv[i] + option.size() + 1);
        break;
      }
    }
  }
}

}  // namespace vantrel::cli
