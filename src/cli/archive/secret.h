// Text wiped before its memory is freed: the age identity and every chunk of plaintext.
//
// Only the buffer the text ends in is wiped (all of it, also past a shorter text that was put
// in it last), so whoever fills one sizes it ahead instead of letting it regrow and leave
// copies behind. Neither copyable nor movable, so no copy escapes the wipe.
#pragma once

#include <openssl/crypto.h>

#include <string>

namespace vantrel::cli::archive {

struct Secret {
  std::string text;
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() {
    text.resize(text.capacity());
    OPENSSL_cleanse(text.data(), text.size());
  }
};

}  // namespace vantrel::cli::archive
