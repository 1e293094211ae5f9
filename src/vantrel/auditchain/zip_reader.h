// A read-only view of a ZIP archive over libzip, for bundle verification.
//
// Owns the archive handle (closed when the reader goes). Member names are UTF-8 (legacy names
// converted by libzip's guess). Used by one thread at a time; a Member stream may be read on
// another thread as long as nothing else uses the reader meanwhile.
//
// A deflated, unencrypted member is read as its stored bytes and inflated by ISA-L (several
// times zlib's speed), its CRC-32 and size checked against the central directory at the end.
// Any member that path cannot read to its end with matching checks, and every other member, is
// read by libzip itself, so what is read and every failure and its reason are libzip's: on a
// failure the member is opened again through libzip, the bytes already returned are passed
// over, and libzip's reading goes on from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_file;

namespace vantrel::auditchain {

class ZipReader {
 public:
  // Opens the archive. Throws BundleError(unreadable, "not a readable zip file: {reason}").
  explicit ZipReader(const std::filesystem::path& path);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Index of the first member of that name, or nullopt.
  [[nodiscard]] std::optional<std::uint64_t> find(std::string_view name) const;
  // Every member name, sorted, each once.
  [[nodiscard]] const std::vector<std::string>& sorted_names() const { return sorted_; }
  // Names that more than one member carries, sorted, each once. ZIP readers disagree on which
  // of them a name means (find() takes the first, others the last).
  [[nodiscard]] const std::vector<std::string>& duplicated_names() const { return duplicated_; }
  // The uncompressed size the archive declares for a member.
  [[nodiscard]] std::uint64_t declared_size(std::uint64_t index) const;

  // The file the archive was opened from.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // A member's data as a stream. Read failures throw BundleError(member_data).
  class Member {
   public:
    Member(ZipReader& reader, std::uint64_t index);
    ~Member();
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;
    // Up to `n` bytes; 0 at the end.
    std::size_t read(char* buf, std::size_t n);

   private:
    struct Fast;
    std::size_t read_fast(char* buf, std::size_t n);
    void fall_back(char* scratch, std::size_t n);

    zip* archive_;
    std::uint64_t index_;
    std::string name_;
    zip_file* file_ = nullptr;    // libzip's stream: the stored bytes while fast_ is set
    std::unique_ptr<Fast> fast_;  // the ISA-L path, until it ends or fails
    std::uint64_t returned_ = 0;  // bytes returned by read()
  };

  // A member's whole data. More than its declared size is a read failure.
  [[nodiscard]] std::string read(std::uint64_t index);

 private:
  std::string name_of(std::uint64_t index) const;
  std::filesystem::path path_;
  zip* archive_ = nullptr;
  std::vector<std::pair<std::string, std::uint64_t>> by_name_;  // sorted, first occurrence
  std::vector<std::string> sorted_;
  std::vector<std::string> duplicated_;
};

}  // namespace vantrel::auditchain
