/*
 * Fixes the unpadded base64 form for header fields in both directions and reports bad text as
 * AgeError.
 */
#include "vantrel/agecrypt/format.h"

#include "vantrel/agecrypt/age_error.h"
#include "vantrel/crypto/base64.h"

namespace vantrel::agecrypt {

std::string header_base64(std::string_view bytes) {
  return crypto::base64_encode(bytes, crypto::Base64Padding::unpadded);
}

std::string read_header_base64(std::string_view text) {
  // Tested before decoding to give these characters their own message; wrapped body lines must be
  // joined first.
  if (text.find_first_of("=\n") != std::string_view::npos) throw AgeError("non-canonical base64");
  std::string out;
  if (!crypto::base64_decode(text, out, crypto::Base64Padding::unpadded)) {
    throw AgeError("invalid base64 in the header");
  }
  return out;
}

}  // namespace vantrel::agecrypt
