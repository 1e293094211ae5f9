/*
 * Converts between bytes and base64 text through lookup tables built at compile time. Encoding
 * indexes an alphabet string with six bits at a time; decoding uses tables derived from the same
 * strings, so the two directions cannot drift apart. The strict decoder handles a whole text and
 * its short last group, while the prefix decoder stops at the first group it cannot take and
 * leaves the rest to its caller.
 */
#include "vantrel/crypto/base64.h"

#include <array>
#include <cstdint>

namespace vantrel::crypto {

namespace {

constexpr char STANDARD[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::int8_t INVALID = -1;
using Table = std::array<std::int8_t, 256>;

// Inverts an alphabet: for the standard one, 'A' gives 0 and '/' gives 63. Bytes outside it keep
// INVALID, which needs the fill because 0 is a real value.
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
    // Three bytes make 24 bits, cut into four digits from the top: "Man" is 0x4D616E, which splits
    // into 19, 22, 5, 46 and gives "TWFu".
    std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits. One byte left gives two digits and two "=", so "M" becomes
    // "TQ=="; two bytes left give three digits and one "=".
    std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    if (rest == 2) out += digits[(v >> 6) & 63];
    if (padding == Base64Padding::padded) out.append(3 - rest, '=');
  }
  return out;
}

namespace {

// Four tables, one per place in a group of four characters, each giving the character's six bits
// already shifted into place, or BAD for a character outside the alphabet; OR-ing the four gives
// a group's 24 bits and its validity in one step.
constexpr std::uint32_t BAD = 0x80000000u;
using PlaceTables = std::array<std::array<std::uint32_t, 256>, 4>;

// Places 0 to 3 shift by 18, 12, 6 and 0, so 'T' (19) in place 0 is stored as 0x4C0000. Values
// stay within the low 24 bits and cannot touch the BAD bit.
constexpr PlaceTables place_tables(const Table& values) {
  PlaceTables t{};
  for (int place = 0; place < 4; ++place) {
    for (int c = 0; c < 256; ++c) {
      std::int8_t v = values[static_cast<std::size_t>(c)];
      t[static_cast<std::size_t>(place)][static_cast<std::size_t>(c)] =
          v == INVALID ? BAD : static_cast<std::uint32_t>(v) << (18 - 6 * place);
    }
  }
  return t;
}

constexpr PlaceTables STANDARD_PLACES = place_tables(STANDARD_VALUES);
constexpr PlaceTables URL_PLACES = place_tables(URL_VALUES);

}  // namespace

bool base64_decode(std::string_view text, std::string& out, Base64Padding padding,
                   Base64Alphabet alphabet) {
  const PlaceTables& t = alphabet == Base64Alphabet::url ? URL_PLACES : STANDARD_PLACES;
  if (padding == Base64Padding::padded) {
    if (text.size() % 4 != 0) return false;
    std::size_t pads = 0;
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    // At most two "=" are removed. Any other one stays in the text and is caught as a character
    // outside the alphabet, as in "T===".
    text.remove_suffix(pads);
  }
  const std::size_t rest = text.size() % 4;
  // A lone character carries six bits, too few for a byte.
  if (rest == 1) return false;

  const std::size_t groups = text.size() / 4;
  // Two leftover characters give one byte and three give two, so "TQ" yields 1 byte. The resize
  // can move or overwrite out's storage, so text must not view out.
  out.resize(groups * 3 + (rest == 0 ? 0 : rest - 1));
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  std::uint32_t bad = 0;
  for (std::size_t g = 0; g < groups; ++g, in += 4, dst += 3) {
    std::uint32_t v = t[0][in[0]] | t[1][in[1]] | t[2][in[2]] | t[3][in[3]];
    // Errors are gathered and tested once at the end, which keeps the loop free of branches; out
    // is therefore written even for bad text.
    bad |= v;
    dst[0] = static_cast<unsigned char>(v >> 16);
    dst[1] = static_cast<unsigned char>(v >> 8);
    dst[2] = static_cast<unsigned char>(v);
  }
  if (rest > 0) {
    std::uint32_t v = t[0][in[0]] | t[1][in[1]] | (rest == 3 ? t[2][in[2]] : 0);
    bad |= v;
    dst[0] = static_cast<unsigned char>(v >> 16);
    if (rest == 3) dst[1] = static_cast<unsigned char>(v >> 8);
  }
  return (bad & BAD) == 0;
}

std::size_t base64_decode_prefix(std::string_view text, std::string& out) {
  const PlaceTables& t = STANDARD_PLACES;
  const std::size_t start = out.size();
  out.resize(start + text.size() / 4 * 3);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + start);
  std::size_t g = 0;
  for (const std::size_t groups = text.size() / 4; g < groups; ++g, in += 4, dst += 3) {
    std::uint32_t v = t[0][in[0]] | t[1][in[1]] | t[2][in[2]] | t[3][in[3]];
    // Tested before the group is stored, so a bad group adds nothing: "TWFuTQ==" appends the 3
    // bytes of "Man" and returns 4.
    if ((v & BAD) != 0) break;
    dst[0] = static_cast<unsigned char>(v >> 16);
    dst[1] = static_cast<unsigned char>(v >> 8);
    dst[2] = static_cast<unsigned char>(v);
  }
  // Drops the room reserved for groups that were not decoded; what out held before the call is
  // kept.
  out.resize(start + g * 3);
  return g * 4;
}

}  // namespace vantrel::crypto
