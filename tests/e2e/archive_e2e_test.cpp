// archive open run as a user would, where only a real process shows the fault: standard output
// that cannot be written.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_instance.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "vantrel/agecrypt/age.h"
#include "vantrel/crypto/base64.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

// Runs the orva binary against a fake instance with standard output on /dev/full, where writes
// fail with "No space left on device". The first answer carries age ciphertext, which must be kept
// in a file; the second carries plain events, so there is nothing to keep.
TEST(ArchiveBinary, AFailedWriteToStandardOutputKeepsTheCiphertext) {
  const char* bin_dir = std::getenv("ORVA_TEST_BIN_DIR");
  ASSERT_NE(bin_dir, nullptr) << "ORVA_TEST_BIN_DIR is not set";
  const std::filesystem::path bin =
      std::filesystem::absolute(std::filesystem::path(bin_dir) / "orva");

  agecrypt::GeneratedIdentity key = agecrypt::generate_identity();
  std::string lines = "{\"a\":1}\n";
  std::string frame(ZSTD_compressBound(lines.size()), '\0');
  // The layers go on in this order: zstd first, then age for the new key's recipient, then base64
  // so that the bytes fit in a JSON string.
  frame.resize(ZSTD_compress(frame.data(), frame.size(), lines.data(), lines.size(), 3));
  const std::string file = agecrypt::encrypt(frame, {key.recipient});
  json::Value answer = json::Value::object();
  answer.member("mode") = "recipient";
  answer.member("ciphertext") = crypto::base64_encode(file);
  FakeInstance fake;
  fake.on("POST", "/api/archive/meetings/mtg_1/open", answer);

  TempDir home;
  const std::string id = home.write("id.txt", key.identity + "\n").string();
  // Home and ORVA_HOME both lie in the temporary directory, so the run does not read the user's
  // own settings.
  const std::vector<std::string> env = {"ORVA_HOME=" + (home.path() / ".orva").string(),
                                        "HOME=" + home.path().string(), "PATH=/usr/bin:/bin",
                                        "ORVA_URL=" + fake.url(), "ORVA_TOKEN=tok-e2e"};
  // The paths reach sh as $0, $1 and $2 rather than inside the script text, so special characters
  // in them are not parsed. The cd matters because the ciphertext is kept in the working
  // directory.
  auto open = [&] {
    return run_process({"sh", "-c",
                        "cd \"$0\" && \"$1\" archive open mtg_1 --approval apr_1 "
                        "--identity \"$2\" >/dev/full",
                        home.path().string(), bin.string(), id},
                       env);
  };
  // One line for one failure, with the reason and the kept file.
  ProcessResult r = open();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err,
            "orva: error: cannot write the events to standard output: No space left on device; "
            "the age ciphertext was kept in mtg_1.age\n");
  // The kept file holds the decoded age bytes exactly, not the base64 text of the answer.
  EXPECT_EQ(read_file(home.path() / "mtg_1.age"), file);

  // From here the same route answers with the events in the clear, so the message must end without
  // naming a kept file.
  json::Value sealed = json::Value::object();
  sealed.member("mode") = "sealed";
  sealed.member("events") = json::parse(R"([{"a": 1}])");
  fake.on("POST", "/api/archive/meetings/mtg_1/open", sealed);
  r = open();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err,
            "orva: error: cannot write the events to standard output: No space left on device\n");
}

}  // namespace
}  // namespace vantrel::testing
