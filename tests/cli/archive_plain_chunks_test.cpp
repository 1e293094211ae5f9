#include "cli/archive/plain_chunks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cli/archive/errors.h"
#include "support/temp_dir.h"
#include "vantrel/agecrypt/age.h"

namespace vantrel::cli::archive {
namespace {

using testing::TempDir;

std::string bytes(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + i / 977 + seed);
  return s;
}

class PlainChunks : public ::testing::Test {
 protected:
  // The plaintext of `file` as each_plain_chunk hands it on, and how many chunks.
  std::string read(const std::string& file, Authenticated& seen, TagUse use,
                   std::size_t* chunks = nullptr) {
    const std::string path = dir.write("f.age", file).string();
    std::string plain;
    std::size_t n = 0;
    each_plain_chunk(
        path, key.identity,
        [&](std::string_view chunk) {
          plain.append(chunk);
          ++n;
        },
        {}, seen, use);
    if (chunks != nullptr) *chunks = n;
    return plain;
  }

  TempDir dir;
  agecrypt::GeneratedIdentity key = agecrypt::generate_identity();
  const std::string plaintext = bytes(5 * 65536 + 100, 1);
  const std::string file = agecrypt::encrypt(plaintext, {key.recipient});
};

TEST_F(PlainChunks, HandsOnEveryChunkInOrderAndRecordsItsTag) {
  Authenticated seen;
  std::size_t chunks = 0;
  EXPECT_EQ(read(file, seen, TagUse::record, &chunks), plaintext);
  EXPECT_EQ(chunks, 6u);
  EXPECT_EQ(seen.tags.size(), 6u * 16);
  EXPECT_EQ(seen.tags.substr(5 * 16), file.substr(file.size() - 16));  // the last chunk's tag
  EXPECT_EQ(file.substr(0, seen.opening.size()), seen.opening);

  // A second pass over the same file is handed the same plaintext.
  EXPECT_EQ(read(file, seen, TagUse::expect), plaintext);
}

// The second pass releases nothing of a file that is not the one the first authenticated, even
// when it is a valid age file for the same identity.
TEST_F(PlainChunks, ASecondPassFailsWhereTheFileChanged) {
  Authenticated seen;
  (void)read(file, seen, TagUse::record);
  struct Case {
    const char* name;
    std::string file;
    std::size_t handed;  // chunks handed on before the failure
  };
  const std::size_t sealed = 65536 + 16;
  const std::string cut = file.substr(0, seen.opening.size() + 2 * sealed);
  for (const Case& c : {
           Case{"another valid age file", agecrypt::encrypt(plaintext, {key.recipient}), 0},
           Case{"another plaintext", agecrypt::encrypt(bytes(plaintext.size(), 2), {key.recipient}),
                0},
           Case{"cut after two chunks", cut, 1},
           Case{"a chunk more", agecrypt::encrypt(plaintext + bytes(65536, 3), {key.recipient}), 0},
       }) {
    SCOPED_TRACE(c.name);
    std::size_t handed = 0;
    const std::string path = dir.write("changed.age", c.file).string();
    EXPECT_THROW(
        each_plain_chunk(
            path, key.identity, [&](std::string_view) { ++handed; }, {}, seen, TagUse::expect),
        CiphertextChanged);
    EXPECT_EQ(handed, c.handed);
  }
}

TEST_F(PlainChunks, AFailureOfTheCallerStopsTheReading) {
  Authenticated seen;
  const std::string path = dir.write("f.age", file).string();
  std::size_t handed = 0;
  EXPECT_THROW(each_plain_chunk(
                   path, key.identity,
                   [&](std::string_view) {
                     if (++handed == 2) throw std::runtime_error("enough");
                   },
                   {}, seen, TagUse::record),
               std::runtime_error);
  EXPECT_EQ(handed, 2u);
  // And a file that does not decrypt is the AgeError of the first pass.
  std::string broken = file;
  broken[broken.size() - 1] ^= 1;
  Authenticated fresh;
  EXPECT_THROW((void)read(broken, fresh, TagUse::record), agecrypt::AgeError);
}

}  // namespace
}  // namespace vantrel::cli::archive
