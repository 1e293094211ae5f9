/*
 * Feeds JSON answers to AnswerReader in pieces of a chosen size and checks both outputs: the
 * decoded ciphertext, handed to a callback, and the other members, returned by finish(). The cases
 * go through one helper that feeds the pieces in order, calls finish() and only then asks
 * has_ciphertext(). A cut may fall inside a token, an escape or a group of four base64 characters,
 * and the result must not depend on it. Malformed or oversized answers must end in an AnswerError.
 */
#include "cli/archive/answer.h"

#include <gtest/gtest.h>

#include <random>

#include "vantrel/crypto/base64.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::archive {
namespace {

struct Read {
  std::string ciphertext;
  json::Value others;
  bool has_ciphertext = false;
};

// Feeds `answer` `piece` bytes at a time.
Read read_answer(const std::string& answer, std::size_t piece,
                 std::size_t max = MAX_ARCHIVE_ANSWER) {
  Read r;
  AnswerReader reader([&](std::string_view bytes) { r.ciphertext.append(bytes); }, max);
  for (std::size_t at = 0; at < answer.size(); at += piece) {
    reader.feed(std::string_view(answer).substr(at, piece));
  }
  r.others = reader.finish();
  r.has_ciphertext = reader.has_ciphertext();
  return r;
}

std::string bytes(std::size_t n) {
  std::string s(n, '\0');
  // i * 7 alone would repeat every 256 bytes; i / 300 shifts the pattern as it goes, so a lost or
  // doubled block shows up in the comparison.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 300);
  return s;
}

TEST(AnswerReader, DecodesTheCiphertextAsItArrivesAndKeepsTheOtherMembers) {
  const std::string data = bytes(300000);
  std::string b64 = crypto::base64_encode(data);
  std::string wrapped;
  for (std::size_t at = 0; at < b64.size(); at += 64) wrapped += b64.substr(at, 64) + "\\r\\n";
  // The string in events holds a bracket, a brace and an escaped quote, so a reader that counted
  // brackets without tracking strings would end the array too early.
  const std::string answer = "  {\"events\": [{\"a\": \"]}\\\"\"}], \"ciphertext\" : \"" + wrapped +
                             "\", \"n\": -1.5e3,\"mode\":\"recipient\"}\n";
  for (std::size_t piece : {std::size_t(1), std::size_t(4097), answer.size()}) {
    SCOPED_TRACE(piece);
    Read r = read_answer(answer, piece);
    EXPECT_TRUE(r.has_ciphertext);
    EXPECT_EQ(r.ciphertext, data);
    EXPECT_EQ(json::write_canonical(r.others),
              R"({"events":[{"a":"]}\""}],"mode":"recipient","n":-1500.0})");
  }
  // A \u escape of a base64 character, and an answer without ciphertext.
  EXPECT_EQ(read_answer(R"({"ciphertext":"\u0061GVsbG8="})", 3).ciphertext, "hello");
  // A null ciphertext is no string to decode, so it stays among the other members and
  // has_ciphertext() is false.
  Read none = read_answer(R"({"mode":"sealed","ciphertext":null})", 5);
  EXPECT_FALSE(none.has_ciphertext);
  EXPECT_EQ(json::write_canonical(none.others), R"({"ciphertext":null,"mode":"sealed"})");
  EXPECT_EQ(read_answer("", 1).others, json::Value::object());
}

// Runs of plain base64 are decoded straight from each piece while escapes and blanks go through
// a slower path: every mix of the two, cut anywhere, must give the same bytes.
TEST(AnswerReader, DecodesEveryMixOfRunsEscapesAndCuts) {
  std::mt19937 rng(20);
  for (int round = 0; round < 200; ++round) {
    const std::string data = bytes(rng() % 5000);
    const std::string b64 = crypto::base64_encode(data);
    std::string text;
    for (char c : b64) {
      switch (rng() % 16) {
        case 0:
          text += "\\n";
          break;
        case 1:
          text += ' ';
          break;
        case 2:
          text += c == '/' ? std::string("\\/")
                           : "\\u00" + std::string(1, "0123456789abcdef"[c >> 4]) +
                                 "0123456789abcdef"[c & 15];
          continue;
        default:
          break;
      }
      text += c;
    }
    const std::string answer = "{\"ciphertext\":\"" + text + "\",\"mode\":\"recipient\"}";
    std::size_t piece = 1 + rng() % 700;
    SCOPED_TRACE(::testing::Message() << "round " << round << ", piece " << piece);
    EXPECT_EQ(read_answer(answer, piece).ciphertext, data);
  }
}

TEST(AnswerReader, RefusesWhatIsNotAnAnswer) {
  struct Case {
    std::string answer;
    const char* error;
  };
  // The third case is 101 + 1 + 102 = 204 characters, a multiple of four, so only the place of the
  // padding gives it away.
  for (const Case& c : {
           Case{R"({"ciphertext":"aGVsbG8=aGVs"})", "the archive's ciphertext is not base64"},
           Case{R"({"ciphertext":"aGVsb"})", "the archive's ciphertext is not base64"},
           Case{"{\"ciphertext\":\"" + std::string(101, 'A') + "=" + std::string(102, 'A') + "\"}",
                "the archive's ciphertext is not base64"},
           Case{R"({"ciphertext":"a\"b"})", "the archive's ciphertext is not base64"},
           Case{R"({"ciphertext":"","ciphertext":""})", "the archive answer holds two ciphertexts"},
           Case{R"([1, 2])", "the archive answer is not a JSON object"},
           Case{R"({"mode": nope})", "the archive answer is not a JSON object"},
           Case{R"({"mode": "recipient")", "the archive answer ends before its end (20 bytes)"},
           Case{R"({"a":1} x)", "the archive answer is not a JSON object"},
       }) {
    SCOPED_TRACE(c.answer);
    try {
      (void)read_answer(c.answer, 2);
      ADD_FAILURE() << "read";
    } catch (const AnswerError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // The answer is 25 bytes but decodes to 5, so a cap of 10 is exceeded only if the raw answer is
  // counted.
  try {
    (void)read_answer(R"({"ciphertext":"aGVsbG8="})", 4, 10);
    ADD_FAILURE() << "read";
  } catch (const AnswerError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 31), "the archive answer is larger th");
  }
}

}  // namespace
}  // namespace vantrel::cli::archive
