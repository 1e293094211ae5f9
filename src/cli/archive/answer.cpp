#include "cli/archive/answer.h"

#include <array>
#include <atomic>

#include "vantrel/crypto/base64.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::archive {

namespace {

// Decoded bytes handed on at a time, and the most base64 characters from escapes held.
constexpr std::size_t BASE64_BATCH = 64 * 1024;

// Characters that end a run of plain base64 inside the ciphertext string.
constexpr std::array<bool, 256> STOPS = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = t['\\'] = t[' '] = true;
  return t;
}();

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::atomic<std::size_t> lowered_cap{0};

[[noreturn]] void not_json() { throw AnswerError("the archive answer is not a JSON object"); }
[[noreturn]] void not_base64() { throw NotBase64(); }

}  // namespace

std::size_t archive_answer_cap() {
  std::size_t lowered = lowered_cap.load();
  return lowered != 0 ? lowered : MAX_ARCHIVE_ANSWER;
}

void lower_archive_answer_cap(std::size_t bytes) { lowered_cap.store(bytes); }

AnswerReader::AnswerReader(Sink ciphertext, std::size_t max_answer)
    : sink_(std::move(ciphertext)), max_answer_(max_answer), others_("{") {}

void AnswerReader::feed(std::string_view chunk) {
  seen_ += chunk.size();
  if (seen_ > max_answer_) {
    throw AnswerError("the archive answer is larger than " + std::to_string(max_answer_ >> 20) +
                      " MiB");
  }
  for (std::size_t i = 0; i < chunk.size();) {
    // The bulk of an answer: whole groups of plain base64, decoded straight from the chunk. The
    // characters around them (escapes, blanks, a group cut by the chunk's end, the padded last
    // group, anything outside the alphabet) go one at a time through the state machine.
    if (state_ == State::cipher && escape_.empty() &&
        !STOPS[static_cast<unsigned char>(chunk[i])]) {
      if (!base64_.empty() && base64_.size() % 4 == 0) {
        // More follows, so none of the held groups is the last.
        decode_groups(base64_);
        base64_.clear();
      }
      if (base64_.empty()) {
        std::size_t n = crypto::base64_decode_prefix(chunk.substr(i), decoded_);
        if (n > 0) {
          i += n;
          if (decoded_.size() >= BASE64_BATCH) hand_on();
          continue;
        }
      }
    }
    step(chunk[i]);
    ++i;
  }
}

void AnswerReader::hand_on() {
  sink_(decoded_);
  decoded_.clear();
}

// Decodes whole groups that are not the last, so "=" is refused there.
void AnswerReader::decode_groups(std::string_view groups) {
  if (crypto::base64_decode_prefix(groups, decoded_) != groups.size()) not_base64();
  if (decoded_.size() >= BASE64_BATCH) hand_on();
}

void AnswerReader::step(char c) {
  switch (state_) {
    case State::before:
      if (space(c)) return;
      if (c != '{') not_json();
      state_ = State::key_start;
      return;
    case State::key_start:
      if (space(c)) return;
      if (c == '}' && kept_members_ == 0 && !has_ciphertext_) {
        state_ = State::done;
        return;
      }
      if (c != '"') not_json();
      key_ = "\"";
      escaped_ = false;
      state_ = State::key;
      return;
    case State::key:
      key_ += c;
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        state_ = State::colon;
      }
      return;
    case State::colon:
      if (space(c)) return;
      if (c != ':') not_json();
      state_ = State::value_start;
      return;
    case State::value_start: {
      if (space(c)) return;
      bool cipher = false;
      if (c == '"') {
        json::Value key;
        try {
          key = json::parse(key_);
        } catch (const json::ParseError&) {
          not_json();
        }
        cipher = key == json::Value("ciphertext");
      }
      if (cipher) {
        if (has_ciphertext_) throw AnswerError("the archive answer holds two ciphertexts");
        has_ciphertext_ = true;
        state_ = State::cipher;
        return;
      }
      value_.clear();
      depth_ = 0;
      in_string_ = false;
      escaped_ = false;
      state_ = State::value;
      step(c);
      return;
    }
    case State::value: {
      bool complete = false;
      bool again = false;  // c is not part of the value
      if (in_string_) {
        value_ += c;
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          in_string_ = false;
          complete = depth_ == 0;
        }
      } else if (c == '"') {
        value_ += c;
        in_string_ = true;
      } else if (c == '[' || c == '{') {
        value_ += c;
        ++depth_;
      } else if (c == ']' || c == '}') {
        if (depth_ == 0) {
          complete = again = true;
        } else {
          value_ += c;
          complete = --depth_ == 0;
        }
      } else if (depth_ == 0 && (c == ',' || space(c))) {
        if (value_.empty()) return;
        complete = again = true;
      } else {
        value_ += c;
      }
      if (!complete) return;
      if (kept_members_++ > 0) others_ += ',';
      others_ += key_;
      others_ += ':';
      others_ += value_;
      value_.clear();
      state_ = State::after;
      if (again) step(c);
      return;
    }
    case State::cipher:
      cipher_char(c);
      return;
    case State::after:
      if (space(c)) return;
      if (c == ',') {
        state_ = State::key_start;
      } else if (c == '}') {
        state_ = State::done;
      } else {
        not_json();
      }
      return;
    case State::done:
      if (!space(c)) not_json();
      return;
  }
}

// One character of the ciphertext's JSON string after its opening quote.
void AnswerReader::cipher_char(char c) {
  if (!escape_.empty()) {
    escape_ += c;
    if (escape_.size() == 2) {
      switch (c) {
        case 'n':
        case 'r':
        case 't':
          escape_.clear();  // white space between base64 lines
          return;
        case '/':
          escape_.clear();
          base64_char('/');
          return;
        case 'u':
          return;
        default:
          not_base64();
      }
    }
    if (escape_.size() < 6) return;
    int code = 0;
    for (std::size_t i = 2; i < 6; ++i) {
      int d = hex_digit(escape_[i]);
      if (d < 0) not_json();
      code = code * 16 + d;
    }
    escape_.clear();
    if (code >= 0x80) not_base64();
    char plain = static_cast<char>(code);
    if (!space(plain)) base64_char(plain);
    return;
  }
  if (c == '\\') {
    escape_ = "\\";
  } else if (c == '"') {
    flush_base64(true);
    state_ = State::after;
  } else if (static_cast<unsigned char>(c) < 0x20) {
    not_json();
  } else if (c != ' ') {
    base64_char(c);
  }
}

void AnswerReader::base64_char(char c) {
  base64_ += c;
  if (base64_.size() >= BASE64_BATCH) flush_base64(false);
}

// Decodes what is buffered; before the end, whole groups only and never the last one, since
// only the last group may carry "=" padding.
void AnswerReader::flush_base64(bool last) {
  std::size_t n = base64_.size();
  if (!last) {
    if (n <= 4) return;
    n = (n - 1) / 4 * 4;  // the last group waits
    decode_groups(std::string_view(base64_).substr(0, n));
    base64_.erase(0, n);
    return;
  }
  if (!crypto::base64_decode(base64_, scratch_)) not_base64();
  base64_.clear();
  decoded_ += scratch_;
  if (!decoded_.empty()) hand_on();
}

json::Value AnswerReader::finish() {
  if (seen_ == 0) return json::Value::object();
  if (state_ != State::done) {
    throw AnswerError("the archive answer ends before its end (" + std::to_string(seen_) +
                      " bytes)");
  }
  others_ += '}';
  try {
    json::Value members = json::parse(others_);
    if (!members.is_object()) not_json();
    return members;
  } catch (const json::ParseError&) {
    not_json();
  }
}

}  // namespace vantrel::cli::archive
