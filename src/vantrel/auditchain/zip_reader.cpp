/*
 * Gives read access by name to the members of a zip file through libzip. The constructor builds a
 * sorted index of names that the lookups rely on, and find turns a name into the entry index the
 * other methods take. Contents come either in pieces through Member or whole through read, which
 * uses a Member itself. Failures are thrown as BundleError, naming the member where one is
 * involved.
 */
#include "vantrel/auditchain/zip_reader.h"

#include <zip.h>

#include <algorithm>

#include "vantrel/auditchain/bundle.h"

namespace vantrel::auditchain {

namespace {

std::string reason_of(zip_error_t* error) {
  const char* text = zip_error_strerror(error);
  return text != nullptr ? text : "unknown error";
}

[[noreturn]] void member_failure(const std::string& name, const std::string& reason) {
  throw BundleError(BundleFailure::member_data,
                    "bundle member " + name + " cannot be read: " + reason);
}

}  // namespace

ZipReader::ZipReader(const std::filesystem::path& path) {
  int code = 0;
  archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive_ == nullptr) {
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
  // Stability matters: equal names stay in archive order, so the erase below keeps the earliest
  // entry. Entries b, a, b at 0, 1, 2 sort to a1, b0, b2; b is noted as duplicated and the index
  // ends as a1, b0.
  std::stable_sort(by_name_.begin(), by_name_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Must run before the erase, which removes the evidence. Comparing with the last name noted
  // lists a name once even if it occurs three times.
  for (std::size_t i = 1; i < by_name_.size(); ++i) {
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
  // Closes the archive without writing anything back.
  if (archive_ != nullptr) zip_discard(archive_);
}

std::optional<std::uint64_t> ZipReader::find(std::string_view name) const {
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                             [](const auto& entry, std::string_view n) { return entry.first < n; });
  if (it == by_name_.end() || it->first != name) return std::nullopt;
  return it->second;
}

std::uint64_t ZipReader::declared_size(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // libzip marks which fields it filled in, so the size is used only if its bit is set.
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

// Reads through the reader's archive, so the reader must outlive the member. The name is copied
// for use in later error messages.
ZipReader::Member::Member(ZipReader& reader, std::uint64_t index) : name_(reader.name_of(index)) {
  file_ = zip_fopen_index(reader.archive_, index, 0);
  if (file_ == nullptr) member_failure(name_, reason_of(zip_get_error(reader.archive_)));
}

ZipReader::Member::~Member() {
  if (file_ != nullptr) zip_fclose(file_);
}

std::size_t ZipReader::Member::read(char* buf, std::size_t n) {
  zip_int64_t got = zip_fread(file_, buf, n);
  if (got < 0) member_failure(name_, reason_of(zip_file_get_error(file_)));
  return static_cast<std::size_t>(got);
}

std::string ZipReader::read(std::uint64_t index) {
  const std::uint64_t declared = declared_size(index);
  Member member(*this, index);
  std::string out;
  // The spare byte keeps the request above zero until the end is seen. For a declared size of 5
  // the buffer holds 6: after 5 bytes, a further read gives 0 at the true end, or 1, which makes 6
  // > 5 and fails.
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
