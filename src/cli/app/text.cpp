/*
 * Trims, upper-cases, counts and cuts text, treating it as UTF-8 where characters are counted.
 */
#include "cli/app/text.h"

#include <cctype>

namespace vantrel::cli::app {

namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string trim(std::string_view s) { return std::string(trimmed(s)); }

std::string rtrim(std::string_view s) {
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for negative values, which bytes above 127 can be as plain char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Continuation bytes look like 10xxxxxx and are not counted: "é", bytes C3 A9, counts as one.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // lead bytes
  return n;
}

std::string cut_with_ellipsis(std::string_view s, std::size_t n) {
  std::string head = first_chars(s, n);
  if (head.size() < s.size()) head += "\u2026";
  return head;
}

}  // namespace vantrel::cli::app
