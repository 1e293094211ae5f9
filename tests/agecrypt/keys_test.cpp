/*
 * Checks key pairs and their text forms: a generated identity and recipient must agree with each
 * other through parse_identity and recipient_of, parsing must tolerate surrounding white space and
 * either case of an identity, and a text of the wrong kind or length must be refused with an exact
 * message.
 */
#include "vantrel/agecrypt/keys.h"

#include <gtest/gtest.h>

#include <cctype>

#include "vantrel/agecrypt/age_error.h"
#include "vantrel/agecrypt/bech32.h"

namespace vantrel::agecrypt {
namespace {

// Takes any callable, so one helper serves both parse functions; an empty result means no AgeError
// was thrown.
template <typename F>
std::string error_of(F f) {
  try {
    f();
  } catch (const AgeError& e) {
    return e.what();
  }
  return "";
}

TEST(Keys, GeneratesUpperCaseIdentityAndItsLowerCaseRecipient) {
  GeneratedIdentity g = generate_identity();
  EXPECT_EQ(g.identity.substr(0, 16), "AGE-SECRET-KEY-1");
  // The prefix and separator take 16 characters, the 32 key bytes 52, and the checksum 6.
  EXPECT_EQ(g.identity.size(), 16 + 52 + 6u);
  for (char c : g.identity) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << g.identity;
  EXPECT_EQ(g.recipient.substr(0, 4), "age1");
  for (char c : g.recipient)
    EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << g.recipient;
  EXPECT_EQ(recipient_of(parse_identity(g.identity)), g.recipient);
  EXPECT_EQ(identity_of(parse_identity(g.identity)), g.identity);
  EXPECT_NE(generate_identity().identity, g.identity);
}

TEST(Keys, ParsingTrimsAndAcceptsEitherCaseOfAnIdentity) {
  GeneratedIdentity g = generate_identity();
  crypto::X25519Key key = parse_identity(g.identity);
  std::string lower = g.identity;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(parse_identity(lower), key);
  EXPECT_EQ(parse_identity("  \t" + g.identity + "\r\n"), key);
  EXPECT_EQ(parse_recipient(" " + g.recipient + "\n"), crypto::x25519_public_of(key));

  std::string mixed = g.identity;
  // The search starts after the 16-character prefix, so the case changes inside the key data.
  // Those characters could in principle all be digits, hence the check before `letter` is used as
  // an index.
  std::size_t letter = mixed.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 16);
  ASSERT_NE(letter, std::string::npos);
  mixed[letter] = static_cast<char>(std::tolower(static_cast<unsigned char>(mixed[letter])));
  ASSERT_NE(mixed, g.identity);
  EXPECT_EQ(error_of([&] { (void)parse_identity(mixed); }), "mixed-case bech32");
}

TEST(Keys, RefusesKeysOfTheWrongKindOrLength) {
  GeneratedIdentity g = generate_identity();
  const std::string not_recipient = "not an age X25519 recipient (age1...)";
  const std::string not_identity = "not an age X25519 identity";
  // 31 and 33 bytes, one short and one over. Both texts have the right prefix and a valid
  // checksum, so only the key length can be at fault.
  std::string short_recipient = bech32_encode("age", std::string(31, 'x'));
  std::string short_identity = bech32_encode("age-secret-key-", std::string(33, 'x'));
  EXPECT_EQ(error_of([&] { (void)parse_recipient(g.identity); }), not_recipient);
  EXPECT_EQ(error_of([&] { (void)parse_recipient(short_recipient); }), not_recipient);
  // Nothing follows the separator, so this fails as bech32 before its kind or length matters.
  EXPECT_EQ(error_of([&] { (void)parse_recipient("age1"); }), "not bech32");
  EXPECT_EQ(error_of([&] { (void)parse_identity(g.recipient); }), not_identity);
  EXPECT_EQ(error_of([&] { (void)parse_identity(short_identity); }), not_identity);
}

}  // namespace
}  // namespace vantrel::agecrypt
