/*
 * Indexes an archive's members by name once, at opening, and reads their data through streams that
 * can change decoder midway. A Member starts on the ISA-L path when the archive's records allow
 * it; read_fast() reports trouble by throwing, read() catches that, and fall_back() puts a libzip
 * stream in its place within the same call. The count of bytes already returned is what lets the
 * second decoder resume at the right place. A Member keeps the reader's raw archive handle, so the
 * reader must outlive it.
 */
#include "vantrel/auditchain/zip_reader.h"

#include <zip.h>

#include <algorithm>

#include "vantrel/auditchain/bundle.h"
#include "vantrel/compress/inflate.h"

namespace vantrel::auditchain {

namespace {

// Stored bytes of a deflated member read at a time.
constexpr std::size_t STORED_CHUNK = 128 * 1024;

// The ISA-L path cannot go on; the reason is libzip's to give.
struct FastPathFailed {};

std::string reason_of(zip_error_t* error) {
  const char* text = zip_error_strerror(error);
  return text != nullptr ? text : "unknown error";
}

[[noreturn]] void member_failure(const std::string& name, const std::string& reason) {
  throw BundleError(BundleFailure::member_data,
                    "bundle member " + name + " cannot be read: " + reason);
}

}  // namespace

ZipReader::ZipReader(const std::filesystem::path& path) : path_(path) {
  int code = 0;
  archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive_ == nullptr) {
    // There is no archive handle to ask after a failed open, so the error is built from the code.
    // The reason is copied out before zip_error_fini releases the error's text.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string reason = reason_of(&error);
    zip_error_fini(&error);
    throw BundleError(BundleFailure::unreadable, "not a readable zip file: " + reason);
  }
  zip_int64_t n = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (name != nullptr) by_name_.emplace_back(name, static_cast<std::uint64_t>(i));
  }
  // The stable sort keeps equal names in archive order, which makes the first of each run the
  // lowest index. Members a, b, a (0, 1, 2) become a0, a2, b1: "a" is recorded as duplicated, and
  // the index keeps a0 and b1.
  std::stable_sort(by_name_.begin(), by_name_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < by_name_.size(); ++i) {
    // Comparing with the last recorded name keeps a name carried three times from being listed
    // twice. This has to run before the repeats are erased below.
    if (by_name_[i].first == by_name_[i - 1].first &&
        (duplicated_.empty() || duplicated_.back() != by_name_[i].first)) {
      duplicated_.push_back(by_name_[i].first);
    }
  }
  by_name_.erase(std::unique(by_name_.begin(), by_name_.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 by_name_.end());
  sorted_.reserve(by_name_.size());
  for (const auto& entry : by_name_) sorted_.push_back(entry.first);
}

ZipReader::~ZipReader() {
  if (archive_ != nullptr) zip_discard(archive_);
}

std::optional<std::uint64_t> ZipReader::find(std::string_view name) const {
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                             [](const auto& entry, std::string_view n) { return entry.first < n; });
  // lower_bound gives the first name not less than the one sought, which may be a different name.
  if (it == by_name_.end() || it->first != name) return std::nullopt;
  return it->second;
}

std::uint64_t ZipReader::declared_size(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // A successful stat can still lack the size, so its valid bit is tested too.
  if (zip_stat_index(archive_, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
    member_failure(name_of(index), reason_of(zip_get_error(archive_)));
  }
  return st.size;
}

std::string ZipReader::name_of(std::uint64_t index) const {
  const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
  if (name != nullptr) return name;
  std::string unnamed = "member #";
  unnamed += std::to_string(index);
  return unnamed;
}

struct ZipReader::Member::Fast {
  compress::Inflater inflater{compress::Format::deflate};
  std::unique_ptr<char[]> stored = std::make_unique_for_overwrite<char[]>(STORED_CHUNK);
  std::uint32_t crc = 0;  // as the central directory records them
  std::uint64_t size = 0;
  bool stored_done = false;
  bool ended = false;  // every byte returned, the checks passed
};

ZipReader::Member::Member(ZipReader& reader, std::uint64_t index)
    : archive_(reader.archive_), index_(index), name_(reader.name_of(index)) {
  constexpr zip_uint64_t NEEDED =
      ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC | ZIP_STAT_SIZE;
  zip_stat_t st;
  zip_stat_init(&st);
  // The CRC and size must be known as well, since read_fast() has nothing else to check its result
  // against.
  if (zip_stat_index(archive_, index, 0, &st) == 0 && (st.valid & NEEDED) == NEEDED &&
      st.comp_method == ZIP_CM_DEFLATE && st.encryption_method == ZIP_EM_NONE) {
    file_ = zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED);
    if (file_ != nullptr) {
      fast_ = std::make_unique<Fast>();
      fast_->crc = st.crc;
      fast_->size = st.size;
    }
  }
  // Every other member, and one whose stored bytes cannot be opened, is libzip's to open.
  if (file_ == nullptr) file_ = zip_fopen_index(archive_, index, 0);
  if (file_ == nullptr) member_failure(name_, reason_of(zip_get_error(archive_)));
}

ZipReader::Member::~Member() {
  if (file_ != nullptr) zip_fclose(file_);
}

std::size_t ZipReader::Member::read(char* buf, std::size_t n) {
  // With no room, inflate() makes no progress and read_fast() would loop forever, so a zero-byte
  // read goes to libzip.
  if (fast_ && n > 0) {
    try {
      const std::size_t got = read_fast(buf, n);
      // Counted only on success: bytes a failing call wrote to buf are not counted, so libzip
      // delivers them again.
      returned_ += got;
      return got;
    } catch (const FastPathFailed&) {
    } catch (const compress::InflateError&) {
    }
    fall_back(buf, n);
  }
  zip_int64_t got = zip_fread(file_, buf, n);
  if (got < 0) member_failure(name_, reason_of(zip_file_get_error(file_)));
  return static_cast<std::size_t>(got);
}

std::size_t ZipReader::Member::read_fast(char* buf, std::size_t n) {
  Fast& f = *fast_;
  if (f.ended) return 0;
  for (;;) {
    if (f.inflater.needs_input()) {
      // Stored bytes that end inside the deflate stream.
      if (f.stored_done) throw FastPathFailed();
      const zip_int64_t got = zip_fread(file_, f.stored.get(), STORED_CHUNK);
      if (got < 0) throw FastPathFailed();
      if (got == 0) {
        // needs_input() is still true here, so the next turn throws.
        f.stored_done = true;
        continue;
      }
      f.inflater.give({f.stored.get(), static_cast<std::size_t>(got)});
    }
    const std::size_t got = f.inflater.inflate(buf, n);
    // With a size of 100 and 90 bytes returned, a call that inflates 20 makes 110 and fails; none
    // of the 20 are returned, and libzip resumes after the 90.
    if (f.inflater.total_out() > f.size) throw FastPathFailed();
    if (f.inflater.at_end()) {
      // What libzip checks once a member's data ends.
      if (f.inflater.total_out() != f.size || f.inflater.crc32() != f.crc) {
        throw FastPathFailed();
      }
      f.ended = true;
      return got;
    }
    // Nothing inflated and not at the end means more stored bytes are needed, so the loop goes
    // round; returning 0 would look like the end of the data.
    if (got > 0) return got;
  }
}

// Uses the caller's buffer as scratch, which is harmless because read() fills it again afterwards.
// Needs n above 0, as read() ensures. With 300 bytes returned and n of 128 it passes over 128, 128
// and 44.
void ZipReader::Member::fall_back(char* scratch, std::size_t n) {
  fast_.reset();
  zip_fclose(file_);
  file_ = zip_fopen_index(archive_, index_, 0);
  if (file_ == nullptr) member_failure(name_, reason_of(zip_get_error(archive_)));
  for (std::uint64_t left = returned_; left > 0;) {
    const zip_int64_t got = zip_fread(file_, scratch, std::min<std::uint64_t>(n, left));
    if (got < 0) member_failure(name_, reason_of(zip_file_get_error(file_)));
    // Only a file changed under the check reads shorter the second time.
    if (got == 0) member_failure(name_, "it changed while it was read");
    left -= static_cast<std::uint64_t>(got);
  }
}

std::string ZipReader::read(std::uint64_t index) {
  const std::uint64_t declared = declared_size(index);
  Member member(*this, index);
  std::string out;
  // The spare byte keeps room for one more read after the declared size is reached, so a 0 can
  // only mean the end. For a declared 5, a sixth byte arriving makes used 6 and fails.
  out.resize(static_cast<std::size_t>(declared) + 1);
  std::size_t used = 0;
  for (;;) {
    std::size_t got = member.read(out.data() + used, out.size() - used);
    if (got == 0) break;
    used += got;
    if (used > declared) member_failure(name_of(index), "it holds more than its declared size");
  }
  out.resize(used);
  return out;
}

}  // namespace vantrel::auditchain
