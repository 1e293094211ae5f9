// The plaintext of an age file on disk, a chunk at a time.
//
// Each chunk is handed on only once it has authenticated, but before later chunks are read: a
// caller that must release nothing of a file that fails later reads it twice, releasing only in
// the second pass. The file is read through its own descriptor by position, so another thread
// may still be appending to it. Runs on the calling thread; `fn` and `available` are called
// there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantrel::cli::archive {

// Hands the plaintext of the age file `path`, decrypted with `identity`, to `fn` a chunk at a
// time, each view valid during its call only (the buffer behind it is wiped before the
// function returns or throws). `available`, when given, tells how many bytes
// past a position may be read yet (0 at the end) and may wait for them; without it the file is
// read to its end. Throws AgeError, or WriteError when the file cannot be read; exceptions of
// `fn` and `available` pass through.
void each_plain_chunk(const std::string& path, std::string_view identity,
                      const std::function<void(std::string_view)>& fn,
                      const std::function<std::uint64_t(std::uint64_t)>& available = {});

}  // namespace vantrel::cli::archive
