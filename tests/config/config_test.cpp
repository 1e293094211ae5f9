/*
 * Checks the store of environments and credentials on disk: where its files live, how stored
 * entries merge with defaults, what a save writes and how bad files are reported. Each ConfigStore
 * test gets its own temporary directory and a Console whose environment points ORVA_HOME into it,
 * so the config functions work on real files there. A test either puts a file in place by hand and
 * loads it, or changes the store through those functions and reads back the contents, modes and
 * file names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/stat.h>

#include "cli/base/cli_error.h"
#include "cli/store/config.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"
#include "vantrel/yaml/yaml.h"

namespace vantrel::testing {
namespace {

namespace config = cli::config;
namespace fs = std::filesystem;
using json::Value;

// The order of the fields matters: home is built from dir, and con from home and the three
// streams, and members are initialized in the order they are declared.
class ConfigStore : public ::testing::Test {
 protected:
  TempDir dir;
  // Two levels below the temporary directory and not created here, so the first save has to make
  // both directories.
  fs::path home = dir.path() / "nested" / "orva-home";
  std::istringstream in;
  std::ostringstream out, err;
  cli::Console con{in, out, err, {{"ORVA_HOME", home.string()}, {"HOME", dir.path().string()}}};

  unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky.
    return st.st_mode & 07777;
  }
  // Names in home beyond the two store files and the lock, which is how a temporary file left by a
  // save shows up. Home must exist, or the iterator throws.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home)) {
      std::string n = e.path().filename().string();
      if (n != "config" && n != "credentials" && n != ".lock") names.push_back(n);
    }
    return names;
  }
};

TEST_F(ConfigStore, PathsFollowOrvaHomeElseTheUserHome) {
  EXPECT_EQ(config::config_path(con), home / "config");
  EXPECT_EQ(config::credentials_path(con), home / "credentials");
  // An empty ORVA_HOME counts as not set, so the path falls back to .orva under HOME.
  cli::Console plain(in, out, err, {{"HOME", "/home/someone"}, {"ORVA_HOME", ""}});
  EXPECT_EQ(config::home(plain), fs::path("/home/someone/.orva"));
}

TEST_F(ConfigStore, DefaultsWithoutAnyFileAndLoadingWritesNothing) {
  Value cfg = config::load_config(con);
  EXPECT_EQ(cfg["current"], Value("halvrin"));
  EXPECT_EQ(json::write_compact(cfg["environments"]),
            "{\"demo\": {\"url\": \"https://app.halvrin.example\"}, \"halvrin\": {\"url\": "
            "\"https://app.halvrin.example\"}, \"local\": {\"url\": \"http://127.0.0.1:8787\"}}");
  EXPECT_TRUE(config::load_credentials(con).as_object().empty());
  // Without a credentials file there is no mode to report, which differs from a mode of 0.
  EXPECT_FALSE(config::credentials_mode(con));
  EXPECT_FALSE(fs::exists(home));
}

TEST_F(ConfigStore, SavedFileHoldsTheDefaultsAndSortedJson) {
  // Both trailing slashes are dropped before the URL is stored, as the last entry below shows.
  config::add_env(con, "prod", "https://prod.example//");
  EXPECT_EQ(read_file(home / "config"),
            "{\n  \"current\": \"halvrin\",\n  \"environments\": {\n"
            "    \"demo\": {\n      \"url\": \"https://app.halvrin.example\"\n    },\n"
            "    \"halvrin\": {\n      \"url\": \"https://app.halvrin.example\"\n    },\n"
            "    \"local\": {\n      \"url\": \"http://127.0.0.1:8787\"\n    },\n"
            "    \"prod\": {\n      \"url\": \"https://prod.example\"\n    }\n  }\n}\n");
}

TEST_F(ConfigStore, StoredEntriesOverlayTheDefaultsAndOtherMembersAreDropped) {
  // An empty "current" falls back to the default, while the stored demo URL wins over the built-in
  // one.
  dir.write("nested/orva-home/config",
            R"({"current": "", "environments": {"demo": {"url": "http://mine"}}, "extra": 1})");
  Value cfg = config::load_config(con);
  EXPECT_EQ(cfg["current"], Value("halvrin"));
  EXPECT_EQ(cfg["environments"]["demo"]["url"], Value("http://mine"));
  EXPECT_FALSE(cfg.contains("extra"));
  EXPECT_EQ(cfg.size(), 2u);
}

TEST_F(ConfigStore, RemoveAndUse) {
  config::add_env(con, "prod", "https://prod.example");
  config::use_env(con, "prod");
  EXPECT_EQ(config::load_config(con)["current"], Value("prod"));
  EXPECT_TRUE(config::remove_env(con, "prod"));
  // Removing the environment in use also resets "current", so it never names the entry just
  // removed.
  EXPECT_EQ(config::load_config(con)["current"], Value("halvrin"));
  EXPECT_FALSE(config::remove_env(con, "prod"));

  // A default cannot really go: it comes back with its default URL.
  config::add_env(con, "demo", "http://elsewhere");
  // True because a stored entry was there to remove, even though the default shows through again
  // afterwards.
  EXPECT_TRUE(config::remove_env(con, "demo"));
  EXPECT_EQ(config::load_config(con)["environments"]["demo"]["url"],
            Value("https://app.halvrin.example"));

  // Taken before the refused change, to show that an unknown name leaves the file as it was.
  std::string before = read_file(home / "config");
  try {
    config::use_env(con, "nosuch");
    FAIL();
  } catch (const cli::CliError& e) {
    EXPECT_EQ(e.code(), 4);
  }
  EXPECT_EQ(read_file(home / "config"), before);
}

TEST_F(ConfigStore, HandWrittenYamlIsReadAndRewrittenAsJson) {
  dir.write(
      "nested/orva-home/config",
      "# mine\ncurrent: staging\nenvironments:\n  staging:\n    url: https://staging.example\n");
  Value cfg = config::load_config(con);
  EXPECT_EQ(cfg["current"], Value("staging"));
  EXPECT_EQ(cfg["environments"]["staging"]["url"], Value("https://staging.example"));
  config::add_env(con, "other", "http://o");
  // Parsing as strict JSON would throw if the save had kept the YAML form; the staging entry must
  // also survive the change of format.
  Value rewritten = json::parse(read_file(home / "config"));
  EXPECT_EQ(rewritten["current"], Value("staging"));
  EXPECT_EQ(rewritten["environments"]["staging"]["url"], Value("https://staging.example"));
}

TEST_F(ConfigStore, BlankOrNonObjectFilesReadAsEmpty) {
  // The last three parse without error but are not objects: a JSON array, a number and a YAML
  // list.
  for (const std::string text : {"", "  \n\t", "[1, 2]", "42", "- a\n- b\n"}) {
    dir.write("nested/orva-home/credentials", text);
    EXPECT_TRUE(config::load_credentials(con).as_object().empty()) << text;
  }
}

TEST_F(ConfigStore, ACorruptFileIsNamedWithItsLineAndTheWayOut) {
  const std::string config = (home / "config").string();
  const std::string credentials = (home / "credentials").string();
  struct Case {
    std::string file, text, message;
  };
  const std::vector<Case> cases = {
      {"config", "{\n  \"current\": \"halvrin\",\n  \"environments\": {\n",
       config +
           " is not valid JSON (line 4: expected a string as object key (end of input)) — move it "
           "aside and run `orva env add` again"},
      {"credentials", "{\"a\": {\"token\": \"x\"}}}\n",
       credentials + " is not valid JSON (line 1: unexpected text after the JSON "
                     "value) — move it aside and run `orva login` again"},
      {"config", "current: [a\nenvironments: x\n",
       config + " is neither JSON nor YAML (line 2: did not find expected ',' or ']') — move it "
                "aside and run `orva env add` again"},
      {"config", "current: local\nenvironments: {}\ncurrent: halvrin\n",
       config + " is not valid YAML (line 3: key 'current' is repeated) — move it aside and run "
                "`orva env add` again"},
      {"credentials", "{a: {token: x}, a: {token: y}}\n",
       credentials + " is not valid YAML (line 1: key 'a' is repeated) — move it aside and run "
                     "`orva login` again"},
      {"credentials", "{\"a\": 1}\n{\"b\": \"\xff\xfe\"}",
       credentials + " is not UTF-8 text (line 2: a byte that is not UTF-8) — move it aside and "
                     "run `orva login` again"},
  };
  for (const Case& c : cases) {
    dir.write("nested/orva-home/" + c.file, c.text);
    try {
      if (c.file == "config") {
        (void)config::load_config(con);
      } else {
        (void)config::load_credentials(con);
      }
      // Reached only when the load did not throw.
      ADD_FAILURE() << c.text;
    } catch (const config::StoreCorrupt& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // No change overwrites it: what is in it stays for the user to mend.
    if (c.file == "config") {
      EXPECT_THROW(config::add_env(con, "x", "http://x"), config::StoreCorrupt);
    } else {
      EXPECT_THROW(config::save_credential(con, "x", Value::object()), config::StoreCorrupt);
    }
    // Read as raw bytes, since one of the cases is not valid UTF-8 and must come back unchanged.
    std::ifstream kept(home / c.file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.text);
    fs::remove(home / c.file);
  }
}

TEST_F(ConfigStore, UnreadableFilesFail) {
  fs::remove(home / "config");
  // A directory in the file's place cannot be read as a file even by root, unlike a file with its
  // mode bits cleared. The load must fail rather than treat this as a missing file and return the
  // defaults.
  fs::create_directories(home / "config");
  EXPECT_THROW((void)config::load_config(con), fs::filesystem_error);
}

TEST_F(ConfigStore, ModesWhateverTheUmask) {
  // With no umask the modes found are those the store sets itself, not ones narrowed by the
  // caller's mask. The mask belongs to the whole process, so it is put back before the checks.
  mode_t old = ::umask(0);
  Value entry = Value::object();
  entry.member("token") = "t";
  config::save_credential(con, "halvrin", entry);
  config::add_env(con, "x", "http://x");
  ::umask(old);
  EXPECT_EQ(mode_of(home), 0700u);
  EXPECT_EQ(mode_of(home / "credentials"), 0600u);
  EXPECT_EQ(mode_of(home / "config"), 0644u);
  EXPECT_EQ(config::credentials_mode(con), 0600u);

  // A file loosened by hand is tightened by the next save.
  ::chmod((home / "credentials").c_str(), 0666);
  ::chmod(home.c_str(), 0777);
  // Saving a different entry is enough: the file goes from 0666 back to 0600 and the directory
  // from 0777 to 0700.
  config::save_credential(con, "local", entry);
  EXPECT_EQ(mode_of(home / "credentials"), 0600u);
  EXPECT_EQ(mode_of(home), 0700u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ConfigStore, CredentialsSaveReplaceDelete) {
  Value a = Value::object();
  a.member("token") = "first";
  config::save_credential(con, "halvrin", a);
  a.member("token") = "second";
  config::save_credential(con, "halvrin", a);
  config::save_credential(con, "local", a);
  Value creds = config::load_credentials(con);
  EXPECT_EQ(creds["halvrin"]["token"], Value("second"));
  // Three saves under two names leave two entries, because the second save for halvrin replaces
  // the first.
  EXPECT_EQ(creds.size(), 2u);
  EXPECT_TRUE(config::delete_credential(con, "halvrin"));
  // The result tells whether an entry was there, so a repeated delete gives false and does not
  // throw.
  EXPECT_FALSE(config::delete_credential(con, "halvrin"));
  EXPECT_FALSE(config::load_credentials(con).contains("halvrin"));
}

TEST_F(ConfigStore, FailedWriteLeavesNoTemporary) {
  Value entry = Value::object();
  entry.member("token") = "t";
  config::save_credential(con, "halvrin", entry);
  std::string credentials = read_file(home / "credentials");
  // Loaded while the config path is still free; once it is a directory, loading would throw before
  // the save is tried.
  Value cfg = config::load_config(con);
  // The target turned into a non-empty directory: the rename over it fails after the write.
  fs::create_directories(home / "config" / "blocker");
  EXPECT_THROW(config::save_config(con, cfg), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(home / "config" / "blocker"));
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  EXPECT_EQ(read_file(home / "credentials"), credentials);
}

// A token is a service account's only with both the lower-case "svc/" prefix and a colon before
// the secret: "svc/ci" lacks the colon and "abc:def" the prefix. Everything else tried here, the
// empty token included, counts as a session.
TEST(TokenKind, ServiceAccountsNeedTheirSecret) {
  EXPECT_EQ(config::token_kind("svc/ci:s3cret"), "service-account");
  EXPECT_EQ(config::token_kind("svc/ci"), "session");
  EXPECT_EQ(config::token_kind("abc:def"), "session");
  EXPECT_EQ(config::token_kind("SVC/ci:x"), "session");
  EXPECT_EQ(config::token_kind(""), "session");
}

}  // namespace
}  // namespace vantrel::testing
