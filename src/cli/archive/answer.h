// The answer of `archive open`, read as it arrives.
//
// The answer is one JSON object. Its `ciphertext` member, a base64 text that may be as large as
// the archive, is decoded as it arrives and handed on in pieces, never held; every other member
// (`mode`, `events`, ...) is kept as JSON text and parsed once the answer is complete, so `mode`
// may come before or after the ciphertext. White space in the base64 text, also written as JSON
// escapes ("\n"), is skipped. Used by one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vantrel/json/value.h"

namespace vantrel::cli::archive {

// The answer is not what the instance sends: not JSON, not base64, too large. what() says how.
class AnswerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The ciphertext is not base64: there are no bytes worth keeping.
class NotBase64 : public AnswerError {
 public:
  NotBase64() : AnswerError("the archive's ciphertext is not base64") {}
};

// The largest answer read, declared or received: the archive arrives after the single-use
// approval is spent and streams to disk, so its limit is far above what any other answer is
// allowed.
inline constexpr std::size_t MAX_ARCHIVE_ANSWER = std::size_t(2) << 30;

// The cap archive open takes its answer up to: MAX_ARCHIVE_ANSWER, unless lowered.
[[nodiscard]] std::size_t archive_answer_cap();
// For tests, which cannot send gigabytes: the cap is `bytes` until set to 0 again.
void lower_archive_answer_cap(std::size_t bytes);

class AnswerReader {
 public:
  using Sink = std::function<void(std::string_view bytes)>;
  // `ciphertext` receives the decoded bytes of the ciphertext member in order.
  explicit AnswerReader(Sink ciphertext, std::size_t max_answer = MAX_ARCHIVE_ANSWER);

  // The next bytes of the answer. Throws AnswerError; exceptions of the sink pass through.
  void feed(std::string_view chunk);
  // The members other than a text `ciphertext`, as an object ({} for an empty answer). Throws
  // AnswerError when the answer is incomplete or not JSON, NotBase64.
  [[nodiscard]] json::Value finish();

  // Whether a text `ciphertext` member was seen (it may be empty).
  [[nodiscard]] bool has_ciphertext() const { return has_ciphertext_; }

 private:
  enum class State { before, key_start, key, colon, value_start, value, cipher, after, done };
  void step(char c);
  void cipher_char(char c);
  void base64_char(char c);
  void flush_base64(bool last);
  void hand_on();
  void decode_groups(std::string_view groups);

  Sink sink_;
  std::size_t max_answer_;
  std::size_t seen_ = 0;
  State state_ = State::before;
  std::string key_;     // raw text of the current key, quotes included
  std::string value_;   // raw text of the current value
  std::string others_;  // "{" and the members kept so far
  std::size_t kept_members_ = 0;
  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool has_ciphertext_ = false;
  std::string escape_;   // a JSON escape inside the ciphertext, being read
  std::string base64_;   // base64 characters not yet decoded
  std::string decoded_;  // decoded bytes not yet handed on
  std::string scratch_;
};

}  // namespace vantrel::cli::archive
