#include "cli/commands/archive_open.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cli/archive/answer.h"
#include "cli/base/cli_error.h"
#include "cli/base/helpers.h"
#include "cli/base/unique_fd.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/progress.h"
#include "vantrel/agecrypt/age.h"
#include "vantrel/compress/zstd.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {

namespace {

// The decompressed archive of one meeting is refused beyond this size.
constexpr std::size_t MAX_EVENTS_SIZE = 256u << 20;
constexpr int MAX_KEPT_NUMBER = 999;
constexpr std::size_t WRITE_BATCH = 1u << 16;
const std::string DECRYPT_HINT = "(decrypt with age -d -i <identity>)";

// A malformed answer from the instance: ends the command through the catch-all.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file the events or the ciphertext could not be written to; what() names it and why.
class WriteError : public std::runtime_error {
 public:
  WriteError(const std::string& path, int err)
      : std::runtime_error("cannot write " + path + ": " + std::strerror(err)) {}
  explicit WriteError(const std::string& message) : std::runtime_error(message) {}
};

// Text wiped before its memory is freed.
struct Secret {
  std::string text;
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { OPENSSL_cleanse(text.data(), text.size()); }
};

void write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw WriteError(path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string identity_prefix() {
  std::string p(agecrypt::IDENTITY_HRP);
  for (char& c : p) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return p;
}

// The identity of an identity file, read and decoded in full before anything is sent, so that
// a bad file never spends the approval. Throws CliError (2).
void read_identity(const std::string& file, Secret& identity) {
  Secret text;
  int err = 0;
  {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      err = errno;
    } else {
      // Read into a buffer sized ahead, so no regrowth leaves a copy of the key behind.
      struct stat st {};
      std::size_t size =
          ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
      text.text.resize(std::min<std::size_t>(size, 1u << 20) + 1);
      std::size_t used = 0;
      for (;;) {
        if (used == text.text.size()) break;
        ssize_t n = ::read(fd.get(), text.text.data() + used, text.text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
      }
      text.text.resize(used);
    }
  }
  if (err != 0) throw CliError(file + ": " + std::strerror(err), EXIT_INVALID);
  if (!json::valid_utf8(text.text)) throw CliError(file + ": not UTF-8 text", EXIT_INVALID);

  const std::string prefix = identity_prefix();
  std::string_view rest(text.text);
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    std::string_view line = agecrypt::trim(rest.substr(0, eol));
    if (line.substr(0, prefix.size()) == prefix) {
      identity.text.reserve(line.size());
      identity.text.assign(line);
      try {
        crypto::X25519Key key = agecrypt::parse_identity(identity.text);
        OPENSSL_cleanse(key.data(), key.size());
      } catch (const agecrypt::AgeError& e) {
        throw CliError(file + ": " + e.what(), EXIT_INVALID);
      }
      return;
    }
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  }
  throw CliError(file + ": no " + prefix + " line found", EXIT_INVALID);
}

// The ciphertext of this command, kept under the first free name of the keeping rule: created
// (exclusively, 0600) when its first bytes arrive and written as they arrive. When no file can
// be made beside --out (a directory that does not exist or cannot be written, /dev/full), the
// meeting's own stem in the working directory is tried, so the ciphertext is still kept.
class KeptFile {
 public:
  KeptFile(std::string stem, std::string fallback)
      : stem_(std::move(stem)), fallback_(std::move(fallback)) {}
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

  bool exists() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  std::uint64_t size() const { return size_; }

  void write(std::string_view bytes) {
    create();
    write_all(fd_->get(), bytes, name_);
    size_ += bytes.size();
  }
  // Creates the file when nothing came, closes it and returns its name.
  const std::string& complete() {
    create();
    if (fd_) {
      int rc = fd_->close();
      fd_.reset();
      if (rc != 0) throw WriteError(name_, errno);
    }
    return name_;
  }
  void remove() {
    fd_.reset();
    if (!name_.empty()) ::unlink(name_.c_str());
    name_.clear();
  }

 private:
  void create() {
    if (!name_.empty()) return;
    try {
      if (create_under(stem_)) return;
    } catch (const WriteError&) {
      if (fallback_ == stem_) throw;
      if (create_under(fallback_)) return;
    }
    throw CliError("could not find a free file name to keep the age ciphertext", EXIT_ERROR);
  }
  // False when all its names are taken.
  bool create_under(const std::string& stem) {
    for (int n = 0; n <= MAX_KEPT_NUMBER; ++n) {
      std::string name = n == 0 ? stem + ".age" : stem + "." + std::to_string(n) + ".age";
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        fd_.emplace(fd);
        name_ = name;
        return true;
      }
      if (errno != EEXIST) throw WriteError(name, errno);
    }
    return false;
  }

  std::string stem_;
  std::string fallback_;
  std::string name_;
  std::uint64_t size_ = 0;
  std::optional<UniqueFd> fd_;
};

// Where the bytes of --out go: a regular file, or a path with nothing there yet, is written
// through a temporary file (0600) in the same directory, renamed over it only at commit(); any
// other target (a FIFO, /dev/stdout) is written directly.
class OutFile {
 public:
  // Whether `path` is a target written directly.
  static bool direct(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  }

  explicit OutFile(std::string path) : path_(std::move(path)) {
    if (!direct(path_)) {
      std::filesystem::path p(path_);
      std::string tmpl =
          (p.parent_path() / ("." + p.filename().string() + ".orva-XXXXXX")).string();
      int fd = ::mkstemp(tmpl.data());  // 0600 from the start
      if (fd < 0) throw WriteError(path_, errno);
      fd_.emplace(fd);
      temp_ = tmpl;
    } else {
      int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) throw WriteError(path_, errno);
      fd_.emplace(fd);
    }
  }
  ~OutFile() {
    fd_.reset();
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  void write(std::string_view bytes) { write_all(fd_->get(), bytes, path_); }
  void commit() {
    if (!temp_.empty() && ::fchmod(fd_->get(), 0600) != 0) throw WriteError(path_, errno);
    int rc = fd_->close();
    fd_.reset();
    if (rc != 0) throw WriteError(path_, errno);
    if (!temp_.empty()) {
      if (::rename(temp_.c_str(), path_.c_str()) != 0) throw WriteError(path_, errno);
      temp_.clear();
    }
  }

 private:
  std::string path_;
  std::string temp_;
  std::optional<UniqueFd> fd_;
};

// Hands the plaintext of an age file on disk to `fn` a chunk at a time, each chunk only once it
// has authenticated. `available`, when given, tells how many bytes past a position may be read
// yet (0 at the end) and may wait for them; without it the file is read to its end. Throws
// AgeError, or WriteError when the file cannot be read.
void each_plain_chunk(const std::string& path, std::string_view identity,
                      const std::function<void(std::string_view)>& fn,
                      const std::function<std::uint64_t(std::uint64_t)>& available = {}) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw WriteError("cannot read " + path + ": " + std::strerror(errno));
  std::uint64_t pos = 0;
  agecrypt::Decryptor decryptor(
      [&](char* buf, std::size_t n) -> std::size_t {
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
      },
      identity);
  Secret chunk;
  while (decryptor.next(chunk.text)) fn(chunk.text);
}

// What becomes of each event: only checked, a canonical line for --out, an item of the indented
// JSON list for standard output, or kept as a value (YAML, whose layout needs the whole list).
enum class EventForm { checked, line, item, value };

// Events formatted from a run of whole lines, in order.
struct EventBlock {
  std::string text;  // the formatted events; an item starts with ",\n    "
  json::Array values;
  std::size_t count = 0;
  std::string lines;  // the text read, handed back so its buffer can be used again
};

// Appends `pretty` one level deeper: its line feeds only ever separate lines.
void append_indented(std::string& out, const std::string& pretty) {
  std::size_t start = 0;
  for (std::size_t nl = pretty.find('\n'); nl != std::string::npos; nl = pretty.find('\n', start)) {
    out.append(pretty, start, nl + 1 - start);
    out += "    ";
    start = nl + 1;
  }
  out.append(pretty, start);
}

void format_event(EventForm form, json::Value&& event, EventBlock& block) {
  ++block.count;
  switch (form) {
    case EventForm::checked:
      break;
    case EventForm::line:
      json::append_canonical(block.text, event);
      block.text += '\n';
      break;
    case EventForm::item:
      block.text += ",\n    ";
      append_indented(block.text, json::write_pretty(event));
      break;
    case EventForm::value:
      block.values.push_back(std::move(event));
      break;
  }
}

// One event from its JSON text: a canonical line and a check need no tree.
void format_event(EventForm form, std::string_view line, EventBlock& block) {
  switch (form) {
    case EventForm::checked:
      json::validate(line);
      ++block.count;
      break;
    case EventForm::line:
      json::append_canonical_text(block.text, line);
      block.text += '\n';
      ++block.count;
      break;
    default:
      format_event(form, json::parse(line), block);
  }
}

// Parses every line of `text` that is not blank as one event. Throws json::ParseError.
// `out` is a buffer to format into.
EventBlock format_lines(std::string text, std::string out, EventForm form) {
  EventBlock block;
  block.text = std::move(out);
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    if (!agecrypt::trim(line).empty()) format_event(form, line, block);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  }
  block.lines = std::move(text);
  return block;
}

// The events of a decrypted archive, one zstd frame of JSON lines: the text is cut into blocks
// of whole lines, each parsed and formatted on a thread of its own, and the blocks are handed
// to `on_block` in order on a delivery thread, so the thread that decompresses never waits for
// a write. At most a few blocks are in flight, so memory stays a few megabytes whatever the
// archive's size.
class EventReader {
 public:
  using OnBlock = std::function<void(EventBlock&&)>;
  EventReader(EventForm form, OnBlock on_block)
      : form_(form),
        on_block_(std::move(on_block)),
        zstd_(MAX_EVENTS_SIZE, [this](std::string_view text) { take(text); }) {
    unsigned hw = std::thread::hardware_concurrency();
    max_in_flight_ = std::clamp<std::size_t>(hw, 2, 8);
    pending_.reserve(BLOCK + BLOCK / 4);
    delivery_ = std::thread([this] { deliver(); });
  }
  ~EventReader() { stop(); }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // Throws ZstdError, or the first failure of a block already known (json::ParseError, an
  // exception of `on_block`).
  void feed(std::string_view compressed) {
    try {
      zstd_.feed(compressed);
    } catch (const compress::ZstdError&) {
      fail_in_order();
      throw;
    }
  }
  // Throws ZstdError or json::ParseError, whichever comes first in the text.
  void finish() {
    try {
      zstd_.finish();
    } catch (const compress::ZstdError&) {
      fail_in_order();
      throw;
    }
    submit(std::move(pending_));
    stop();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr std::size_t BLOCK = 1u << 20;

  void take(std::string_view text) {
    pending_.append(text);
    if (pending_.size() < BLOCK) return;
    std::size_t cut = pending_.rfind('\n');
    if (cut == std::string::npos) return;  // one long line: it grows until it ends
    std::string rest = spare();
    rest.assign(pending_, cut + 1);
    pending_.resize(cut + 1);
    submit(std::move(pending_));
    pending_ = std::move(rest);
  }
  // A buffer for a block. Buffers go round between the threads instead of being given back to
  // the allocator, which would hand out fresh pages (each a fault) for every block.
  std::string spare() {
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        std::string buffer = std::move(spare_.back());
        spare_.pop_back();
        return buffer;
      }
    }
    std::string buffer;
    buffer.reserve(BLOCK + BLOCK / 4);
    return buffer;
  }
  void recycle(std::string& buffer) {
    buffer.clear();
    if (buffer.capacity() < BLOCK) return;
    std::lock_guard lock(mutex_);
    if (spare_.size() < 2 * max_in_flight_ + 2) spare_.push_back(std::move(buffer));
  }
  void submit(std::string text) {
    if (text.empty()) return;
    std::string out = spare();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < max_in_flight_ || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    queue_.push_back(
        std::async(std::launch::async, format_lines, std::move(text), std::move(out), form_));
    changed_.notify_all();
  }
  // The delivery thread: blocks in order; after a failure the rest are only waited for.
  void deliver() {
    for (;;) {
      std::future<EventBlock> next;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
        changed_.notify_all();
        if (failure_) continue;
      }
      try {
        EventBlock block = next.get();
        std::string lines = std::move(block.lines);
        on_block_(std::move(block));
        recycle(lines);
        recycle(block.text);
      } catch (...) {
        std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
        changed_.notify_all();
      }
    }
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      changed_.notify_all();
    }
    if (delivery_.joinable()) delivery_.join();
  }
  // A line that does not parse comes before a later failure in the text.
  void fail_in_order() {
    stop();
    if (failure_) std::rethrow_exception(failure_);
  }

  EventForm form_;
  OnBlock on_block_;
  compress::ZstdStream zstd_;
  std::string pending_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::future<EventBlock>> queue_;
  std::vector<std::string> spare_;
  bool closed_ = false;
  std::exception_ptr failure_;
  std::size_t max_in_flight_ = 2;
  std::thread delivery_;
};

// Writes events as the output asks, as they come: JSON lines into --out, or the object with
// `meeting` and `events` on standard output (JSON written piece by piece in the indented form
// of the output layer; YAML built whole, as its layout needs the whole list).
class EventWriter {
 public:
  EventWriter(Console& con, const ArchiveOpenOptions& o, bool yaml, OutFile* out)
      : con_(con), o_(o), yaml_(yaml), out_(out) {}
  EventWriter(const EventWriter&) = delete;
  EventWriter& operator=(const EventWriter&) = delete;

  EventForm form() const {
    return out_ != nullptr ? EventForm::line : yaml_ ? EventForm::value : EventForm::item;
  }

  void add(EventBlock&& block) {
    if (block.count == 0) return;
    if (form() == EventForm::value) {
      for (json::Value& v : block.values) all_.push_back(std::move(v));
    } else if (form() == EventForm::item && count_ == 0) {
      // The first item opens the list instead of following one.
      write("{\n  \"events\": [\n");
      write(std::string_view(block.text).substr(2));
    } else {
      write(block.text);
    }
    count_ += block.count;
  }

  // Ends the output and returns the number of events.
  std::size_t finish() {
    if (out_ == nullptr) {
      json::Value meeting(o_.meeting);
      if (yaml_) {
        json::Value payload = json::Value::object();
        payload.member("meeting") = std::move(meeting);
        payload.member("events") = std::move(all_);
        emit(con_, "yaml", payload);
      } else {
        write(count_ == 0 ? "{\n  \"events\": []" : "\n  ]");
        write(",\n  \"meeting\": " + json::write_pretty(meeting) + "\n}\n");
      }
      con_.out().flush();
      if (!con_.out()) throw WriteError("cannot write the events to standard output");
    }
    return count_;
  }

 private:
  void write(std::string_view text) {
    if (out_ != nullptr) {
      out_->write(text);
    } else {
      con_.out() << text;
      if (!con_.out()) throw WriteError("cannot write the events to standard output");
    }
  }

  Console& con_;
  const ArchiveOpenOptions& o_;
  bool yaml_;
  OutFile* out_;
  json::Value all_ = json::Value::array();
  std::size_t count_ = 0;
};

void note_written(Console& con, const ArchiveOpenOptions& o, std::size_t n) {
  note(con, "meeting " + o.meeting + ": " + std::to_string(n) + " events written to " + o.out);
}

int write_sealed(Args& a, const ArchiveOpenOptions& o, const json::Value& events) {
  if (!events.is_array()) throw ArchiveError("the archive's events are not a list");
  std::optional<OutFile> out;
  if (!o.out.empty()) out.emplace(o.out);
  EventWriter writer(a.con, o, _fmt(a) == "yaml", out ? &*out : nullptr);
  EventBlock block;
  for (const json::Value& e : events.as_array()) {
    format_event(writer.form(), json::Value(e), block);
    if (block.text.size() >= WRITE_BATCH) writer.add(std::exchange(block, EventBlock()));
  }
  writer.add(std::move(block));
  std::size_t n = writer.finish();
  if (out) {
    out->commit();
    note_written(a.con, o, n);
  }
  return EXIT_OK;
}

// How much of the kept file has been written while the answer arrives, for a reader of the
// same file on another thread.
class Landing {
 public:
  struct Cancelled {};

  void landed(std::uint64_t size) {
    std::lock_guard lock(mutex_);
    size_ = size;
    changed_.notify_all();
  }
  void complete() {
    std::lock_guard lock(mutex_);
    complete_ = true;
    changed_.notify_all();
  }
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }
  // Waits for bytes beyond `pos`; returns how many there are, 0 once the answer is complete and
  // all of it has been read. Throws Cancelled.
  std::uint64_t beyond(std::uint64_t pos) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return cancelled_ || complete_ || size_ > pos; });
    if (cancelled_) throw Cancelled();
    return size_ > pos ? size_ - pos : 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t size_ = 0;
  bool complete_ = false;
  bool cancelled_ = false;
};

// The first pass over the kept file, run while the answer still arrives: every chunk is
// decrypted and authenticated as it lands, decompressed, and every line checked; for an --out
// written through a temporary file the events are written there too, since that file only
// becomes the target once everything has passed. After a failure of the events the chunks are
// still authenticated to the end, so a file that does not decrypt is reported as such first.
class FirstPass {
 public:
  FirstPass(std::string path, std::string_view identity, Landing& landing, EventForm form,
            EventReader::OnBlock on_block)
      : path_(std::move(path)),
        identity_(identity),
        landing_(landing),
        form_(form),
        on_block_(std::move(on_block)),
        thread_([this] { run(); }) {}
  ~FirstPass() {
    landing_.cancel();
    thread_.join();
  }
  FirstPass(const FirstPass&) = delete;
  FirstPass& operator=(const FirstPass&) = delete;

  std::uint64_t plaintext_bytes() const { return plain_; }
  // Waits for the pass to end, calling `waiting` now and then.
  void wait(const std::function<void()>& waiting) {
    while (!done_.try_acquire_for(std::chrono::milliseconds(100))) waiting();
    done_.release();
  }
  // After wait(): throws AgeError when the file did not decrypt.
  void check_decrypted() const {
    if (age_failure_) std::rethrow_exception(age_failure_);
  }
  // After wait(): throws what else failed.
  void check_events() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void run() {
    try {
      EventReader reader(form_, on_block_);
      bool reading = true;
      each_plain_chunk(
          path_, identity_,
          [&](std::string_view plain) {
            plain_ += plain.size();
            if (!reading) return;
            try {
              reader.feed(plain);
            } catch (...) {
              failure_ = std::current_exception();
              reading = false;
            }
          },
          [this](std::uint64_t pos) { return landing_.beyond(pos); });
      if (reading) {
        try {
          reader.finish();
        } catch (...) {
          failure_ = std::current_exception();
        }
      }
    } catch (const Landing::Cancelled&) {
    } catch (const agecrypt::AgeError&) {
      age_failure_ = std::current_exception();
    } catch (...) {
      if (!failure_) failure_ = std::current_exception();
    }
    done_.release();
  }

  std::string path_;
  std::string_view identity_;
  Landing& landing_;
  EventForm form_;
  EventReader::OnBlock on_block_;
  std::atomic<std::uint64_t> plain_{0};
  std::exception_ptr age_failure_;
  std::exception_ptr failure_;
  std::binary_semaphore done_{0};
  std::thread thread_;
};

// Decryption of the ciphertext while it arrives, for a command given --identity. What it makes
// is used only once the answer turns out to be a recipient-mode archive; otherwise it is thrown
// away with the temporary file.
class Decryption {
 public:
  Decryption(Args& a, const ArchiveOpenOptions& o, std::string_view identity)
      : a_(a), o_(o), identity_(identity) {}

  // The kept file has grown to `size` bytes.
  void landed(const std::string& kept, std::uint64_t size) {
    start(kept);
    landing_.landed(size);
  }

  // Ends the pass over the complete kept file and writes the events. Throws AgeError first,
  // then what else failed (WriteError, compress::ZstdError, json::ParseError).
  void finish(const std::string& kept, Progress& progress) {
    start(kept);
    landing_.complete();
    pass_->wait([&] {
      progress.update("decrypted " + byte_size(static_cast<double>(pass_->plaintext_bytes())));
    });
    pass_->check_decrypted();
    if (out_failure_) std::rethrow_exception(out_failure_);
    pass_->check_events();
    pass_.reset();
    if (writer_) {
      // The events are in the temporary file already.
      std::size_t n = writer_->finish();
      out_->commit();
      progress.clear();
      note_written(a_.con, o_, n);
      return;
    }
    write_checked(kept, progress);
  }

 private:
  void start(const std::string& kept) {
    if (pass_) return;
    if (!o_.out.empty() && !OutFile::direct(o_.out)) {
      try {
        out_.emplace(o_.out);
        writer_.emplace(a_.con, o_, false, &*out_);
      } catch (const WriteError&) {
        // Reported once the file is known to decrypt; the pass only checks meanwhile.
        out_failure_ = std::current_exception();
      }
    }
    EventReader::OnBlock on_block = [](EventBlock&&) {};
    if (writer_) on_block = [this](EventBlock&& block) { writer_->add(std::move(block)); };
    pass_.emplace(kept, identity_, landing_, writer_ ? EventForm::line : EventForm::checked,
                  std::move(on_block));
  }

  // Cleartext bound straight for its target (standard output, a FIFO) can never be taken back,
  // so it is written in a pass of its own once the first pass has checked every line.
  void write_checked(const std::string& kept, Progress& progress) {
    const bool to_stdout = o_.out.empty();
    progress.clear();
    std::optional<OutFile> out;
    if (!to_stdout) out.emplace(o_.out);
    EventWriter writer(a_.con, o_, _fmt(a_) == "yaml", out ? &*out : nullptr);
    std::uint64_t seen = 0;
    {
      EventReader reader(writer.form(), [&](EventBlock&& block) { writer.add(std::move(block)); });
      each_plain_chunk(kept, identity_, [&](std::string_view plain) {
        seen += plain.size();
        if (!to_stdout) progress.update("written " + byte_size(static_cast<double>(seen)));
        reader.feed(plain);
      });
      reader.finish();
    }
    progress.clear();
    std::size_t n = writer.finish();
    if (out) {
      out->commit();
      note_written(a_.con, o_, n);
    }
  }

  Args& a_;
  const ArchiveOpenOptions& o_;
  std::string_view identity_;
  Landing landing_;
  // Declared before the pass, which writes into them until it ends.
  std::optional<OutFile> out_;
  std::exception_ptr out_failure_;
  std::optional<EventWriter> writer_;
  std::optional<FirstPass> pass_;
};

// Gives the kept ciphertext to --out (no identity): renamed into place, or copied into a target
// that is not a regular file.
void deliver_ciphertext(KeptFile& kept, const std::string& target) {
  if (!OutFile::direct(target)) {
    if (::rename(kept.name().c_str(), target.c_str()) != 0) throw WriteError(target, errno);
    return;
  }
  OutFile out(target);
  UniqueFd in(::open(kept.name().c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw WriteError("cannot read " + kept.name() + ": " + std::strerror(errno));
  std::string buf(WRITE_BATCH, '\0');
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw WriteError("cannot read " + kept.name() + ": " + std::strerror(errno));
    if (n == 0) break;
    out.write(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  out.commit();
  kept.remove();
}

int open_recipient(Args& a, const ArchiveOpenOptions& o, std::optional<Decryption>& decryption,
                   KeptFile& kept, Progress& progress) {
  const std::string& name = kept.complete();
  if (o.identity.empty()) {
    if (o.out.empty()) {
      throw CliError(
          "recipient-mode archives are encrypted to your age keys: pass --identity FILE or --out "
          "FILE; the age ciphertext was kept in " +
              name + " " + DECRYPT_HINT,
          EXIT_INVALID);
    }
    deliver_ciphertext(kept, o.out);
    note(a.con,
         "meeting " + o.meeting + ": age ciphertext written to " + o.out + " " + DECRYPT_HINT);
    return EXIT_OK;
  }
  try {
    decryption->finish(name, progress);
  } catch (const agecrypt::AgeError& e) {
    throw CliError("cannot decrypt the archive with " + o.identity + ": " + e.what() +
                       "; the age ciphertext was kept in " + name,
                   EXIT_INVALID);
  } catch (const compress::ZstdError& e) {
    throw CliError("the archive's events cannot be read (" + std::string(e.what()) +
                   "); the age ciphertext was kept in " + name);
  } catch (const json::ParseError& e) {
    throw CliError("the archive holds a line that is not JSON (" + std::string(e.what()) +
                   "); the age ciphertext was kept in " + name);
  } catch (const WriteError& e) {
    throw CliError(std::string(e.what()) + "; the age ciphertext was kept in " + name);
  }
  decryption.reset();
  kept.remove();
  return EXIT_OK;
}

}  // namespace

std::string kept_stem(const std::string& meeting) {
  std::string stem;
  bool in_sequence = false;  // after the lead byte of a non-ASCII character
  for (char ch : meeting) {
    auto c = static_cast<unsigned char>(ch);
    // A UTF-8 continuation byte belongs to the character before it, already replaced.
    if (in_sequence && (c & 0xc0) == 0x80) continue;
    in_sequence = c >= 0xc0;
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-';
    stem += safe ? ch : '_';
  }
  return stem.empty() ? "archive" : stem;
}

int cmd_archive_open(Args& a, const ArchiveOpenOptions& o) {
  Secret identity;
  if (!o.identity.empty()) read_identity(o.identity, identity);
  return _run(a, [&](Session& s) {
    KeptFile kept(o.out.empty() ? kept_stem(o.meeting) : o.out, kept_stem(o.meeting));
    // Ended before the kept file, which it reads.
    std::optional<Decryption> decryption;
    if (!o.identity.empty()) decryption.emplace(a, o, identity.text);
    AnswerReader reader([&](std::string_view bytes) {
      kept.write(bytes);
      if (decryption) decryption->landed(kept.name(), kept.size());
    });
    Progress progress(a.con, _fmt(a));
    std::uint64_t received = 0;
    json::Value answer;
    try {
      json::Value body = json::Value::object();
      body.member("approval") = o.approval;
      RequestOptions opts;
      opts.on_body = [&](std::string_view chunk) {
        received += chunk.size();
        progress.update("received " + byte_size(static_cast<double>(received)));
        reader.feed(chunk);
      };
      (void)s.post("/api/archive/meetings/" + q(o.meeting) + "/open", body, opts);
      answer = reader.finish();
      progress.clear();
    } catch (const NotBase64& e) {
      // There is no ciphertext to keep.
      decryption.reset();
      kept.remove();
      throw ArchiveError(e.what());
    } catch (const AnswerError& e) {
      if (!kept.exists()) throw ArchiveError(e.what());
      throw CliError(std::string(e.what()) + "; what arrived of the age ciphertext was kept in " +
                     kept.complete());
    } catch (const CliError& e) {
      // The answer broke off (the connection, an interruption): keep what arrived of it.
      if (!kept.exists()) throw;
      throw CliError(std::string(e.what()) + "; what arrived of the age ciphertext was kept in " +
                         kept.complete(),
                     e.code());
    }
    if (answer["mode"].is_string() && answer["mode"].as_string() == "recipient") {
      if (!answer["ciphertext"].is_null()) {
        decryption.reset();
        kept.remove();
        throw ArchiveError("the archive's ciphertext is not a string");
      }
      return open_recipient(a, o, decryption, kept, progress);
    }
    decryption.reset();
    kept.remove();
    const json::Value& events = answer["events"];
    try {
      return write_sealed(a, o, events.is_null() ? json::Value::array() : events);
    } catch (const WriteError& e) {
      throw CliError(e.what());
    }
  });
}

}  // namespace vantrel::cli
