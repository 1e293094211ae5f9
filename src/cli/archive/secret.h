// Text wiped before its memory is freed: the age identity and every chunk of plaintext.
//
// Only the buffer the text ends in is wiped, so whoever fills one sizes it ahead instead of
// letting it regrow and leave copies behind. Neither copyable nor movable, so no copy escapes
// the wipe.
#pragma once

#include <openssl/crypto.h>

#include <string>

namespace vantrel::cli::archive {

struct Secret {
  std::string text;
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace vantrel::cli::archive
