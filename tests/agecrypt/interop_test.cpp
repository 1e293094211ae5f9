// Interoperability with the standard age tools, run as child processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "support/process.h"
#include "support/temp_dir.h"
#include "vantrel/agecrypt/age.h"

namespace vantrel::agecrypt {
namespace {

using vantrel::testing::ProcessResult;
using vantrel::testing::read_file;
using vantrel::testing::run_process;
using vantrel::testing::TempDir;

// Takes bits 13 to 20 of a multiplied index, so equal places in neighbouring 64 KiB chunks differ:
// byte 0 is 0 and byte 65536 is 136. A chunk out of order would show.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
  return s;
}

// One key pair in the two forms the tests need: `path` for age's -i option, and the texts for this
// library's functions.
struct KeygenIdentity {
  std::string path;
  std::string identity;
  std::string recipient;
};

class AgeInterop : public ::testing::Test {
 protected:
  // A key pair written by age-keygen; its file has "# public key: age1..." and the identity.
  KeygenIdentity keygen(const std::string& name) {
    std::string path = (dir_.path() / name).string();
    ProcessResult r = run_process({"age-keygen", "-o", path});
    // EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(r.status, 0) << r.err;
    KeygenIdentity k{path, "", ""};
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);) {
      // The label is 14 characters long, so the recipient starts at index 14.
      if (line.rfind("# public key: ", 0) == 0) k.recipient = line.substr(14);
      if (line.rfind("AGE-SECRET-KEY-", 0) == 0) k.identity = line;
    }
    EXPECT_FALSE(k.identity.empty());
    return k;
  }

  // Runs age with one -r option per recipient. The plaintext and the result pass through fixed
  // names in dir_, so each call overwrites the files of the one before.
  std::string age_encrypt(const std::string& plain, const std::vector<std::string>& recipients) {
    std::vector<std::string> argv = {"age", "-o", path("out.age")};
    for (const std::string& r : recipients) {
      argv.push_back("-r");
      argv.push_back(r);
    }
    argv.push_back(dir_.write("plain", plain).string());
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(path("out.age"));
  }

  // The status is left to the caller, since some tests want age to fail. The old output is removed
  // first, so a failed run cannot leave an earlier plaintext to be compared by mistake; remove()
  // accepts a file that is not there.
  ProcessResult age_decrypt(const std::string& file, const std::string& identity_path) {
    std::filesystem::remove(path("out.plain"));
    return run_process({"age", "-d", "-i", identity_path, "-o", path("out.plain"),
                        dir_.write("in.age", file).string()});
  }

  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  // New with each test's fixture, so the fixed file names do not meet those of another test.
  TempDir dir_;
};

// Empty, one byte, both sides of the 64 KiB chunk edge, and 48 full chunks followed by 123 bytes.
const std::size_t SIZES[] = {0, 1, 65535, 65536, 65537, 3 * 1024 * 1024 + 123};

// The plaintext of a file read through the streaming Decryptor, `piece` bytes per read.
std::string stream_decrypt(const std::string& file, const std::string& identity,
                           std::size_t piece) {
  std::size_t pos = 0;
  Decryptor d(
      [&](char* buf, std::size_t n) {
        // `take` never exceeds what is left, so `pos` stops at the file's end and later reads
        // return 0, the end of the input.
        std::size_t take = std::min({n, piece, file.size() - pos});
        std::memcpy(buf, file.data() + pos, take);
        pos += take;
        return take;
      },
      identity);
  std::string plain, chunk;
  while (d.next(chunk)) plain += chunk;
  return plain;
}

// The file the streaming Encryptor writes for `plain`, given `piece` bytes per write.
std::string stream_encrypt(const std::string& plain, const std::vector<std::string>& recipients,
                           std::size_t piece) {
  std::string file;
  Encryptor e(recipients, [&](std::string_view bytes) { file.append(bytes); });
  for (std::size_t at = 0; at < plain.size(); at += piece) {
    e.write(std::string_view(plain).substr(at, piece));
  }
  // `file` is complete only after finish(), which is also the one call made for an empty `plain`.
  e.finish();
  return file;
}

TEST_F(AgeInterop, KeygenIdentitiesGiveTheRecipientsKeygenPrints) {
  for (int i = 0; i < 3; ++i) {
    KeygenIdentity k = keygen("key" + std::to_string(i));
    // Parsing an identity and deriving its public key must give the very text age-keygen printed,
    // and writing the identity back must restore it character for character.
    EXPECT_EQ(recipient_of(parse_identity(k.identity)), k.recipient);
    EXPECT_EQ(identity_of(parse_identity(k.identity)), k.identity);
  }
}

TEST_F(AgeInterop, DecryptsWhatAgeWroteToSeveralRecipients) {
  KeygenIdentity a = keygen("a");
  KeygenIdentity b = keygen("b");
  // This pair comes from the library, so age also has to accept a recipient it did not make.
  GeneratedIdentity c = generate_identity();
  for (std::size_t size : SIZES) {
    std::string plain = pattern(size);
    std::string file = age_encrypt(plain, {a.recipient, b.recipient, c.recipient});
    EXPECT_EQ(decrypt(file, a.identity), plain) << size;
    EXPECT_EQ(decrypt(file, b.identity), plain) << size;
    EXPECT_EQ(decrypt(file, c.identity), plain) << size;
  }
}

TEST_F(AgeInterop, AgeDecryptsWhatEncryptWrote) {
  KeygenIdentity a = keygen("a");
  GeneratedIdentity mine = generate_identity();
  // The comment line checks that the identity is found in a file laid out like age-keygen's.
  std::string mine_path = dir_.write("mine.txt", "# mine\n" + mine.identity + "\n").string();
  for (std::size_t size : SIZES) {
    std::string plain = pattern(size);
    std::string file = encrypt(plain, {a.recipient, mine.recipient});
    for (const std::string& id : {a.path, mine_path}) {
      ProcessResult r = age_decrypt(file, id);
      // ASSERT, because after a failed run there is no output worth comparing.
      ASSERT_EQ(r.status, 0) << size << ": " << r.err;
      EXPECT_EQ(read_file(path("out.plain")), plain) << size;
    }
  }
}

TEST_F(AgeInterop, StreamingBothWaysAtTheChunkEdges) {
  KeygenIdentity a = keygen("a");
  for (std::size_t size : {0, 1, 65535, 65536, 65537}) {
    SCOPED_TRACE(size);
    std::string plain = pattern(size);
    // age wrote it, the Decryptor reads it in odd pieces.
    std::string theirs = age_encrypt(plain, {a.recipient});
    // Seven bytes per read split header lines, tags and chunks at arbitrary places; 1 << 20 is
    // more than any of these files, so there the Decryptor gets as much as it asks for.
    EXPECT_EQ(stream_decrypt(theirs, a.identity, 7), plain);
    EXPECT_EQ(stream_decrypt(theirs, a.identity, 1 << 20), plain);
    // The Encryptor wrote it, age and decrypt() read it.
    std::string mine = stream_encrypt(plain, {a.recipient}, 1000);
    // One recipient and the same chunking give equal lengths, though random keys and nonces make
    // the bytes differ.
    EXPECT_EQ(mine.size(), theirs.size());
    ProcessResult r = age_decrypt(mine, a.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("out.plain")), plain);
    EXPECT_EQ(decrypt(mine, a.identity), plain);
  }
}

TEST_F(AgeInterop, AgeRefusesWhatDecryptRefuses) {
  GeneratedIdentity mine = generate_identity();
  std::string id = dir_.write("mine.txt", mine.identity + "\n").string();
  std::string file = encrypt(pattern(2 * 65536 + 1), {mine.recipient});
  // The last chunk holds 1 byte and a 16-byte tag, so dropping 17 cuts exactly at a chunk
  // boundary. What remains is two intact chunks, neither sealed as the last.
  std::string truncated = file.substr(0, file.size() - 17);
  EXPECT_NE(age_decrypt(truncated, id).status, 0);
  EXPECT_THROW((void)decrypt(truncated, mine.identity), AgeError);
  std::string changed = file;
  // Five characters of "\n--- " and five more lead to the sixth character of the MAC text.
  std::size_t mac = changed.find("\n--- ") + 10;
  changed[mac] = changed[mac] == 'A' ? 'B' : 'A';
  EXPECT_NE(age_decrypt(changed, id).status, 0);
  EXPECT_THROW((void)decrypt(changed, mine.identity), AgeError);
}

}  // namespace
}  // namespace vantrel::agecrypt
