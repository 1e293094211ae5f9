#include "cli/archive/plain_chunks.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "cli/archive/errors.h"
#include "cli/archive/secret.h"
#include "cli/base/unique_fd.h"
#include "vantrel/agecrypt/age.h"
#include "vantrel/agecrypt/format.h"

namespace vantrel::cli::archive {

namespace {

// Chunks decrypted ahead of the caller, at most.
constexpr std::size_t AHEAD = 4;

// The chunks between the reading thread and the caller: AHEAD buffers used in turn. A buffer
// counts as filled from when the reader fills it until the caller is done with it, so the
// reader never writes into one the caller reads.
struct Pipe {
  std::mutex mu;
  std::condition_variable changed;
  std::array<Secret, AHEAD> slots;
  std::size_t filled = 0;
  bool done = false;  // the reader has ended, after its last chunk or its failure
  bool stop = false;  // the caller wants no more
  std::exception_ptr failure;
};

void check(bool same) {
  if (!same) throw CiphertextChanged();
}

// The reading thread: every chunk into the pipe, then the end or the failure.
void read_chunks(const std::string& path, std::string_view identity,
                 const std::function<std::uint64_t(std::uint64_t)>& available, Authenticated& seen,
                 TagUse use, Pipe& pipe) {
  try {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw WriteError("cannot read " + path + ": " + std::strerror(errno));
    std::uint64_t pos = 0;
    auto source = [&](char* buf, std::size_t n) -> std::size_t {
      if (available) {
        std::uint64_t there = available(pos);
        if (there == 0) return 0;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, there));
      }
      for (;;) {
        ssize_t got = ::pread(fd.get(), buf, n, static_cast<off_t>(pos));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw WriteError("cannot read " + path + ": " + std::strerror(errno));
        pos += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
      }
    };
    try {
      agecrypt::Decryptor decryptor(source, identity);
      if (use == TagUse::record) {
        seen.opening = decryptor.opening();
      } else {
        check(decryptor.opening() == seen.opening);
      }
      constexpr std::size_t T = agecrypt::TAG_SIZE;
      for (std::size_t i = 0;; ++i) {
        Secret* slot;
        {
          std::unique_lock lock(pipe.mu);
          pipe.changed.wait(lock, [&] { return pipe.filled < AHEAD || pipe.stop; });
          if (pipe.stop) return;
          slot = &pipe.slots[i % AHEAD];
        }
        if (!decryptor.next(slot->text)) {
          if (use == TagUse::expect) check(seen.tags.size() == i * T);
          break;
        }
        if (use == TagUse::record) {
          seen.tags.append(decryptor.last_tag());
        } else {
          check(seen.tags.size() >= (i + 1) * T &&
                std::string_view(seen.tags).substr(i * T, T) == decryptor.last_tag());
        }
        std::lock_guard lock(pipe.mu);
        ++pipe.filled;
        pipe.changed.notify_all();
      }
    } catch (const agecrypt::AgeError&) {
      // What authenticated once and no longer does has changed.
      if (use == TagUse::expect) throw CiphertextChanged();
      throw;
    }
  } catch (...) {
    std::lock_guard lock(pipe.mu);
    pipe.failure = std::current_exception();
  }
  std::lock_guard lock(pipe.mu);
  pipe.done = true;
  pipe.changed.notify_all();
}

}  // namespace

void each_plain_chunk(const std::string& path, std::string_view identity,
                      const std::function<void(std::string_view)>& fn,
                      const std::function<std::uint64_t(std::uint64_t)>& available,
                      Authenticated& seen, TagUse use) {
  Pipe pipe;
  std::thread reader([&] { read_chunks(path, identity, available, seen, use, pipe); });
  auto end_reader = [&] {
    {
      std::lock_guard lock(pipe.mu);
      pipe.stop = true;
      pipe.changed.notify_all();
    }
    reader.join();
  };
  try {
    for (std::size_t i = 0;; ++i) {
      {
        std::unique_lock lock(pipe.mu);
        pipe.changed.wait(lock, [&] { return pipe.filled > 0 || pipe.done; });
        if (pipe.filled == 0) break;
      }
      fn(pipe.slots[i % AHEAD].text);
      std::lock_guard lock(pipe.mu);
      --pipe.filled;
      pipe.changed.notify_all();
    }
  } catch (...) {
    end_reader();
    throw;
  }
  end_reader();
  if (pipe.failure) std::rethrow_exception(pipe.failure);
}

}  // namespace vantrel::cli::archive
