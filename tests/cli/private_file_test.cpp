/*
 * Checks that write_private_file and create_private_file leave a file only its owner can read and
 * write, even under a umask of 0 or over an existing file with a looser mode. The first replaces
 * old content, the second returns false for a taken name, and both report other failures as
 * filesystem_error.
 */
#include "cli/store/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace vantrel::cli {
namespace {

namespace fs = std::filesystem;
using vantrel::testing::read_file;
using vantrel::testing::TempDir;

// The mask keeps the setuid, setgid and sticky bits too, so equality with OWNER_RW also proves
// those are off.
fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

constexpr fs::perms OWNER_RW = fs::perms::owner_read | fs::perms::owner_write;

// A umask that would leave new files readable by everyone, restored afterwards.
class PermissiveUmask {
 public:
  // umask() sets the new mask and returns the previous one in the same call; the mask belongs to
  // the whole process, hence the restore.
  PermissiveUmask() : old_(::umask(0)) {}
  ~PermissiveUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(PrivateFile, WritesANewFileOwnerOnly) {
  TempDir dir;
  PermissiveUmask umask;
  std::string path = (dir.path() / "events.jsonl").string();
  write_private_file(path, "one\n");
  EXPECT_EQ(read_file(path), "one\n");
  EXPECT_EQ(mode_of(path), OWNER_RW);
}

TEST(PrivateFile, TruncatesAndNarrowsAnExistingFile) {
  TempDir dir;
  fs::path path = dir.write("events.jsonl", "a much longer old content\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  write_private_file(path.string(), "new\n");
  EXPECT_EQ(read_file(path), "new\n");
  EXPECT_EQ(mode_of(path), OWNER_RW);
}

TEST(PrivateFile, CreatesOnlyWhenTheNameIsFree) {
  TempDir dir;
  PermissiveUmask umask;
  fs::path taken = dir.write("x.age", "old");
  EXPECT_FALSE(create_private_file(taken.string(), "new"));
  EXPECT_EQ(read_file(taken), "old");
  // A dangling link still takes the name. fs::exists follows links, so the check below shows that
  // nothing was created through it.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "link.age");
  EXPECT_FALSE(create_private_file((dir.path() / "link.age").string(), "new"));
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));

  std::string fresh = (dir.path() / "x.1.age").string();
  EXPECT_TRUE(create_private_file(fresh, "new"));
  EXPECT_EQ(read_file(fresh), "new");
  EXPECT_EQ(mode_of(fresh), OWNER_RW);
}

TEST(PrivateFile, ReportsFileSystemFailuresWithThePath) {
  TempDir dir;
  std::string missing = (dir.path() / "no-such-dir" / "out").string();
  try {
    write_private_file(missing, "x");
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.path1().string(), missing);
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_THROW((void)create_private_file(missing, "x"), fs::filesystem_error);
}

}  // namespace
}  // namespace vantrel::cli
