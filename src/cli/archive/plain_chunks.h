// The plaintext of an age file on disk, a chunk at a time.
//
// Each chunk is handed on only once it has authenticated, but before later chunks are read: a
// caller that must release nothing of a file that fails later reads it twice, releasing only in
// the second pass. The first pass records what it authenticated; the second expects exactly
// that, chunk by chunk, so a file changed in between, even into another valid age file, fails
// at the first chunk that differs, before that chunk is handed on.
//
// The file is read and decrypted on a thread of its own, a few chunks ahead of the caller, so
// that the caller's work on one chunk overlaps the decryption of the next. It is read through
// its own descriptor by position, so another thread may still be appending to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantrel::cli::archive {

// What a pass authenticated of an age file: its opening (the header and the payload nonce) and
// the 16-byte tag of each chunk, in order (64 KiB for the 4,096 chunks of 256 MiB).
struct Authenticated {
  std::string opening;
  std::string tags;
};

// Whether a pass records what it authenticates or expects what an earlier pass recorded.
enum class TagUse { record, expect };

// Hands the plaintext of the age file `path`, decrypted with `identity`, to `fn` a chunk at a
// time on the calling thread, each view valid during its call only (the buffers behind them are
// wiped before the function returns or throws). `available`, when given, tells how many bytes
// past a position may be read yet (0 at the end) and may wait for them; it runs on the reading
// thread, and a wait of it must end on its own (an exception of `fn` waits for it). Without it
// the file is read to its end. With TagUse::record, `seen` receives what was authenticated;
// with TagUse::expect, anything else than `seen` throws CiphertextChanged, and so does a file
// that no longer opens. Throws AgeError, or WriteError when the file cannot be read; exceptions
// of `fn` and `available` pass through.
void each_plain_chunk(const std::string& path, std::string_view identity,
                      const std::function<void(std::string_view)>& fn,
                      const std::function<std::uint64_t(std::uint64_t)>& available,
                      Authenticated& seen, TagUse use);

}  // namespace vantrel::cli::archive
