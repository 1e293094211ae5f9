/*
 * Reads one typed line and judges it as a yes or a number, with anything unclear counting as no or
 * 0, and cuts UTF-8 text by character.
 */
#include "cli/chat/text.h"

#include <cctype>
#include <charconv>

#include "cli/base/interrupt.h"

namespace vantrel::cli {

// The result points into the caller's storage and must not outlive it.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool said_yes(const std::optional<std::string>& answer) {
  if (!answer) return false;
  const std::string a = lower(trimmed(*answer));
  return a == "y" || a == "yes";
}

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // a continuation byte
    // Stopping only at the next character's first byte keeps the nth one whole: "né!" with n = 2
    // gives three bytes.
    if (count == n) break;
    ++count;
  }
  return std::string(s.substr(0, i));
}

std::optional<std::string> read_answer(std::istream& in) {
  std::string line;
  const bool got = static_cast<bool>(std::getline(in, line));
  // Checked before `got`, since a read cut short would otherwise look like the end of input.
  check_interrupt();
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::size_t pick_number(std::string_view answer, std::size_t count) {
  answer = trimmed(answer);
  if (answer.empty() || answer.size() > 18) return 0;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), n);
  // "2x" stops at the x and so gives 0, not 2.
  if (ec != std::errc() || end != answer.data() + answer.size()) return 0;
  return n >= 1 && n <= count ? n : 0;
}

}  // namespace vantrel::cli
