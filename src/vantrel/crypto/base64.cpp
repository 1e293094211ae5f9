#include "vantrel/crypto/base64.h"

#include <array>
#include <cstdint>

namespace vantrel::crypto {

namespace {

constexpr char STANDARD[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::int8_t INVALID = -1;
using Table = std::array<std::int8_t, 256>;

constexpr Table reverse(const char* alphabet) {
  Table t{};
  t.fill(INVALID);
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr Table STANDARD_VALUES = reverse(STANDARD);
constexpr Table URL_VALUES = reverse(URL);

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Padding padding, Base64Alphabet alphabet) {
  const char* digits = alphabet == Base64Alphabet::url ? URL : STANDARD;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  auto at = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    if (rest == 2) out += digits[(v >> 6) & 63];
    if (padding == Base64Padding::padded) out.append(3 - rest, '=');
  }
  return out;
}

bool base64_decode(std::string_view text, std::string& out, Base64Padding padding,
                   Base64Alphabet alphabet) {
  const Table& values = alphabet == Base64Alphabet::url ? URL_VALUES : STANDARD_VALUES;
  if (padding == Base64Padding::padded) {
    if (text.size() % 4 != 0) return false;
    std::size_t pads = 0;
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    text.remove_suffix(pads);
  }
  if (text.size() % 4 == 1) return false;

  out.clear();
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    std::int8_t v = values[static_cast<unsigned char>(c)];
    if (v == INVALID) return false;
    acc = (acc << 6 | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return true;
}

}  // namespace vantrel::crypto
