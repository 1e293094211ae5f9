/*
 * Converts between raw bytes and bech32 text. Both directions build one vector of 5-bit values,
 * the expanded hrp followed by data and checksum, and run polymod over all of it. Encoding derives
 * six checksum symbols from that result, while decoding demands that the result be 1 before it
 * regroups the symbols into bytes.
 */
#include "vantrel/agecrypt/bech32.h"

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <vector>

#include "vantrel/agecrypt/age_error.h"

namespace vantrel::agecrypt {

namespace {

constexpr char ALPHABET[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::size_t CHECKSUM_SIZE = 6;

// Inverts ALPHABET at compile time, with -1 for characters outside it: 'q' gives 0, 'l' gives 31
// and 'b' gives -1. Indexes of 128 and above have no entry, so a caller must test the range first.
constexpr std::array<std::int8_t, 128> alphabet_values() {
  std::array<std::int8_t, 128> t{};
  t.fill(-1);
  for (int i = 0; i < 32; ++i)
    t[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr std::array<std::int8_t, 128> VALUES = alphabet_values();

std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
  static constexpr std::uint32_t GENERATOR[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                                 0x2a1462b3};
  std::uint32_t chk = 1;
  for (std::uint8_t v : values) {
    std::uint32_t top = chk >> 25;
    // The shift binds tighter than the xor, so v lands in the five low bits just vacated. Masking
    // to 25 bits first keeps chk within 30 bits, six symbols' worth.
    chk = (chk & 0x1ffffff) << 5 ^ v;
    for (int i = 0; i < 5; ++i) {
      if ((top >> i) & 1) chk ^= GENERATOR[i];
    }
  }
  return chk;
}

// The hrp's high bits, a zero, then its low bits: what the checksum covers before the data.
std::vector<std::uint8_t> expand_hrp(std::string_view hrp) {
  std::vector<std::uint8_t> out;
  out.reserve(hrp.size() * 2 + 1);
  for (char c : hrp) out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
  out.push_back(0);
  for (char c : hrp) out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 31));
  return out;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string bech32_encode(std::string_view hrp, std::string_view data) {
  std::vector<std::uint8_t> values = expand_hrp(hrp);
  std::size_t first_data = values.size();
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : data) {
    // Twelve bits are enough: at most 4 are left over from the previous byte and 8 are added.
    acc = (acc << 8 | static_cast<unsigned char>(c)) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      values.push_back(static_cast<std::uint8_t>((acc >> bits) & 31));
    }
  }
  // A 32-byte key has 256 bits: 51 full symbols and one spare bit, which is padded with four zeros
  // to make symbol 52.
  if (bits > 0) values.push_back(static_cast<std::uint8_t>((acc << (5 - bits)) & 31));
  std::size_t end_data = values.size();
  values.insert(values.end(), CHECKSUM_SIZE, 0);
  std::uint32_t chk = polymod(values) ^ 1;

  std::string out(hrp);
  out += '1';
  for (std::size_t i = first_data; i < end_data; ++i) out += ALPHABET[values[i]];
  for (std::size_t i = 0; i < CHECKSUM_SIZE; ++i) out += ALPHABET[(chk >> (5 * (5 - i))) & 31];
  return out;
}

Bech32 bech32_decode(std::string_view text) {
  bool has_upper = false;
  bool has_lower = false;
  for (char c : text) {
    has_upper |= c >= 'A' && c <= 'Z';
    has_lower |= c >= 'a' && c <= 'z';
  }
  if (has_upper && has_lower) throw AgeError("mixed-case bech32");
  // The text may be an identity: it is lower-cased a character at a time, never copied, and
  // every buffer that held its values is wiped before it is freed.
  std::size_t sep = text.rfind('1');
  if (sep == std::string_view::npos || sep == 0 || text.size() - sep - 1 < CHECKSUM_SIZE) {
    throw AgeError("not bech32");
  }
  std::string hrp(sep, '\0');
  for (std::size_t i = 0; i < sep; ++i) hrp[i] = lower(text[i]);
  std::vector<std::uint8_t> values = expand_hrp(hrp);
  // Reserved while only the hrp is stored, so later push_backs cannot reallocate and free an
  // unwiped copy of the key symbols.
  values.reserve(values.size() + text.size() - sep - 1);
  struct Wipe {
    std::vector<std::uint8_t>& v;
    ~Wipe() { OPENSSL_cleanse(v.data(), v.size()); }
  } wipe{values};
  std::size_t first_data = values.size();
  for (std::size_t i = sep + 1; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(lower(text[i]));
    if (c >= VALUES.size() || VALUES[c] < 0) throw AgeError("invalid bech32 character");
    values.push_back(static_cast<std::uint8_t>(VALUES[c]));
  }
  if (polymod(values) != 1) throw AgeError("bad bech32 checksum");

  Bech32 out{std::move(hrp), {}};
  // Sized once, so no partly filled copy of the bytes is left behind by a regrowth.
  out.data.reserve((values.size() - first_data - CHECKSUM_SIZE) * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = first_data; i < values.size() - CHECKSUM_SIZE; ++i) {
    // Up to 7 bits wait here before 5 more arrive, so 12 bits hold them all.
    acc = (acc << 5 | values[i]) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.data += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // For 52 data symbols, 260 bits give 32 bytes and 4 leftover bits, which must be zero. Five or
  // more would be a whole surplus symbol.
  bool bad_padding = bits >= 5 || (acc & ((1u << bits) - 1)) != 0;
  acc = 0;
  if (bad_padding) {
    OPENSSL_cleanse(out.data.data(), out.data.size());
    throw AgeError("invalid bech32 padding");
  }
  return out;
}

}  // namespace vantrel::agecrypt
