/*
 * Drives the archive commands end to end through a runner against a fake HTTP instance, and checks
 * exit status, stdout, stderr, the requests sent and the files left on disk. The fixture gives a
 * test its own working directory and age key pair. Test data takes the path JSON lines, zstd
 * frame, age encryption, base64, JSON answer, and the open command has to undo it in reverse. An
 * answer must be registered on the instance before the command runs, and a later registration for
 * the same path replaces the earlier one. Many tests guard one rule: once the approval has been
 * used, a failure must leave the received ciphertext in a file that the error names.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "cli/archive/answer.h"
#include "cli/commands/archive_open.h"
#include "cli/output/output.h"
#include "support/fake_instance.h"
#include "support/runner.h"
#include "support/temp_dir.h"
#include "vantrel/agecrypt/age.h"
#include "vantrel/crypto/base64.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {
namespace {

namespace fs = std::filesystem;
using json::Value;
using vantrel::testing::FakeInstance;
using vantrel::testing::read_file;
using vantrel::testing::RunResult;
using vantrel::testing::TempDir;

// The default path of the serving and counting helpers below; it matches the meeting id mtg_1, so
// a test that opens another meeting passes its own path.
const std::string OPEN_PATH = "/api/archive/meetings/mtg_1/open";

// The buffer starts at the worst-case compressed size, which can exceed the input, and is cut to
// the size the compressor returns. Without the cut, trailing zero bytes would follow the frame.
std::string zstd_frame(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

Value object(std::initializer_list<std::pair<const char*, Value>> members) {
  Value v = Value::object();
  for (const auto& [k, val] : members) v.member(k) = val;
  return v;
}

// Runs archive commands in a temporary working directory, where kept ciphertext lands.
class ArchiveCommand : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so the old one is saved before the change.
  // Relative --out names and kept files in the tests resolve against work_.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(work_.path());
    runner_.use_instance(instance_.url());
  }
  // TearDown runs before the fixture's members are destroyed, so the process has already left the
  // directory when the destructor of work_ runs.
  void TearDown() override { fs::current_path(old_cwd_); }

  RunResult run(const std::vector<std::string>& words) { return runner_.run(words); }

  // The name is the same for every call, so a second call in one test replaces the first identity,
  // and directory listings show a single identity.txt.
  std::string identity_file(const std::string& content) {
    return work_.write("identity.txt", content).string();
  }
  // The secret key comes after two comment lines, so the command has to skip lines starting with #
  // to find it. The public key in the second one must not be taken for the identity.
  std::string my_identity_file() {
    return identity_file("# created: today\n# public key: " + key_.recipient + "\n" +
                         key_.identity + "\n");
  }

  // The age file of these JSON lines, as an instance in recipient mode encrypts it.
  std::string age_file(const std::string& lines) {
    // Compression comes before encryption, so the command must decrypt first and then decompress.
    // Encrypting to key_.recipient makes key_.identity the key that opens the file.
    return agecrypt::encrypt(zstd_frame(lines), {key_.recipient});
  }
  // The ciphertext is binary and travels inside a JSON string, hence the base64. Tests compare
  // kept files with the raw bytes passed in here, not with the encoded text.
  void serve_recipient(const std::string& file, const std::string& path = OPEN_PATH) {
    instance_.on("POST", path,
                 object({{"mode", "recipient"}, {"ciphertext", crypto::base64_encode(file)}}));
  }
  // Zero means that the command failed before it could spend a single-use approval.
  std::size_t open_requests(const std::string& path = OPEN_PATH) {
    return instance_.requests_to("POST", path).size();
  }

  FakeInstance instance_;
  vantrel::testing::Runner runner_;
  TempDir work_;
  fs::path old_cwd_;
  // GoogleTest builds a new fixture object for each test, so the key pair is fresh each time and
  // expected texts cannot hard-code it.
  agecrypt::GeneratedIdentity key_ = agecrypt::generate_identity();
};

TEST_F(ArchiveCommand, GroupPrintsItsHelpWithoutASubcommand) {
  // A bare group counts as a failure with status 1 although its help goes to stdout; asking for
  // help explicitly ends with 0.
  RunResult r = run({"archive"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Orva Meeting's encrypted raw archive"), std::string::npos) << r.out;
  r = run({"archive", "open", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("with an approved four-eyes request (single use)"), std::string::npos)
      << r.out;
}

TEST_F(ArchiveCommand, VerifyNotesTheEntriesOrListsTheErrors) {
  instance_.on("GET", "/api/archive/verify", object({{"ok", true}, {"entries", 12}}));
  RunResult r = run({"archive", "verify"});
  EXPECT_EQ(r.status, 0);
  // The summary is a note on stderr, so stdout stays empty when there are no errors to list.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "manifest verifies: 12 entries\n");

  Value errors = Value::array();
  errors.push_back("chain broken at row 3");
  errors.push_back("object obj_9 missing");
  Value failed = object({{"ok", false}, {"errors", errors}});
  // Replaces the successful answer. This one has no "entries" member, which is why the note
  // expected below counts 0 entries.
  instance_.on("GET", "/api/archive/verify", failed);
  r = run({"archive", "verify"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR\nchain broken at row 3\nobject obj_9 missing\n");
  EXPECT_EQ(r.err, "manifest does NOT verify (0 entries)\n");

  r = run({"archive", "verify", "-o", "json"});
  EXPECT_EQ(r.status, 1);
  // Both sides are rewritten in canonical form, so the comparison does not depend on key order or
  // spacing. With -o json the whole answer goes to stdout and the note on stderr is dropped, but
  // the failure still gives status 1.
  EXPECT_EQ(json::write_canonical(json::parse(r.out)), json::write_canonical(failed));
  EXPECT_EQ(r.err, "");
}

TEST_F(ArchiveCommand, RequestPrintsTheApprovalAndTheNextStep) {
  const std::string path = "/api/archive/meetings/mtg_1/open-requests";
  instance_.on("POST", path, object({{"approval", "apr_7"}}));
  RunResult r = run({"archive", "request", "mtg_1", "--reason", "legal hold"});
  EXPECT_EQ(r.status, 0);
  // Stdout carries the bare approval id, so a script can capture it; the explanation of the next
  // step goes to stderr.
  EXPECT_EQ(r.out, "apr_7\n");
  EXPECT_EQ(r.err,
            "open request apr_7 is pending: someone else must approve it in Approvals, then run "
            "`orva archive open mtg_1 --approval apr_7`\n");
  // This has to be an ASSERT: with no recorded request, the index [0] on the next line would read
  // past the end.
  ASSERT_EQ(instance_.requests_to("POST", path).size(), 1u);
  EXPECT_EQ(instance_.requests_to("POST", path)[0].json(), object({{"reason", "legal hold"}}));

  // Neither this answer nor the first one has a "status" member, and the note then says "pending".
  // The apr_9 answer below has one, and its value is shown instead.
  Value answer = object({{"approval", "apr_8"}, {"meeting", "mtg_1"}});
  instance_.on("POST", path, answer);
  r = run({"archive", "request", "mtg_1", "--reason", "x", "-o", "yaml"});
  EXPECT_EQ(r.out, to_yaml(answer) + "\n");
  EXPECT_NE(r.err.find("open request apr_8 is pending:"), std::string::npos) << r.err;
  instance_.on("POST", path, object({{"approval", "apr_9"}, {"status", "approved"}}));
  r = run({"archive", "request", "mtg_1", "--reason", "x", "-o", "json"});
  EXPECT_NE(r.err.find("open request apr_9 is approved:"), std::string::npos) << r.err;

  EXPECT_EQ(run({"archive", "request", "mtg_1"}).status, 2) << "--reason is required";
}

TEST_F(ArchiveCommand, OpenPrintsSealedEventsAsYamlOrJson) {
  Value events = Value::array();
  // "b" stands before "a" and the text is not ASCII, so the comparison covers key order and
  // escaping as well as the values.
  events.push_back(object({{"b", 1}, {"a", "caf\xc3\xa9"}}));
  events.push_back(object({{"kind", "end"}}));
  instance_.on("POST", OPEN_PATH, object({{"mode", "sealed"}, {"events", events}}));
  // The served answer has no "meeting" member: the command adds the id from its own arguments to
  // the events.
  Value payload = object({{"meeting", "mtg_1"}, {"events", events}});
  struct Case {
    std::vector<std::string> format;
    std::string out;
  };
  // With no -o, with table and with json the output is the same JSON; yaml is the one format here
  // that changes it.
  for (const Case& c :
       {Case{{}, to_json(payload) + "\n"}, Case{{"-o", "table"}, to_json(payload) + "\n"},
        Case{{"-o", "json"}, to_json(payload) + "\n"},
        Case{{"-o", "yaml"}, to_yaml(payload) + "\n"}}) {
    std::vector<std::string> words = {"archive", "open", "mtg_1", "--approval", "apr_1"};
    words.insert(words.end(), c.format.begin(), c.format.end());
    RunResult r = run(words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // The four runs sent the same words apart from the format, so looking at the first request is
  // enough to see that the approval id is the whole body.
  EXPECT_EQ(instance_.requests_to("POST", OPEN_PATH)[0].json(), object({{"approval", "apr_1"}}));
}

TEST_F(ArchiveCommand, OpenReadsTheIdentityFileBeforeSendingAnything) {
  instance_.on("POST", OPEN_PATH, object({{"mode", "sealed"}}));
  struct Case {
    std::string content;  // empty: no file at all
    std::string error;
  };
  // A lowercase copy of a valid key must be rejected as if no key line were there, which fixes the
  // prefix match as case-sensitive.
  std::string lower = key_.identity;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Case& c :
       {Case{"", ": No such file or directory"},
        Case{"# only a comment\n" + key_.recipient + "\n", ": no AGE-SECRET-KEY- line found"},
        Case{lower + "\n", ": no AGE-SECRET-KEY- line found"}}) {
    std::string file = (work_.path() / "identity.txt").string();
    // The file of the previous case would otherwise still be there, and the case with empty
    // content needs it to be missing.
    fs::remove(file);
    if (!c.content.empty()) identity_file(c.content);
    RunResult r = run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "orva: error: " + file + c.error + "\n");
  }
  EXPECT_EQ(open_requests(), 0u) << "a bad identity file must not spend the approval";

  // A sealed archive does not use the identity, but the file must still hold one.
  std::string file = identity_file("# key\n   " + key_.identity + "  \n");
  RunResult r = run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity", file, "--out",
                     "events.jsonl"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The sealed answer registered above has no "events" member. That counts as zero events: an
  // empty file is still written and the run succeeds.
  EXPECT_EQ(read_file(work_.path() / "events.jsonl"), "");
  EXPECT_EQ(r.err, "meeting mtg_1: 0 events written to events.jsonl\n");
}

TEST_F(ArchiveCommand, OpenDecryptsARecipientArchiveLocally) {
  // Four lines are served, but one is empty and one holds just spaces. Both are skipped, so the
  // note counts 2 events.
  serve_recipient(age_file("{\"b\":1,\"a\":\"caf\xc3\xa9\"}\n\n  \n{\"kind\":\"end\"}\n"));
  RunResult r = run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity",
                     my_identity_file(), "--out", "events.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "meeting mtg_1: 2 events written to events.jsonl\n");
  fs::path out = work_.path() / "events.jsonl";
  EXPECT_EQ(read_file(out), "{\"a\":\"caf\\u00e9\",\"b\":1}\n{\"kind\":\"end\"}\n");
  // Decrypted events are readable and writable by the owner alone, mode 0600.
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);

  // Without --out the same events go to stdout, wrapped in one object together with the meeting
  // id.
  r = run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity", my_identity_file()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["events"].size(), 2u);
  EXPECT_EQ(json::parse(r.out)["meeting"], Value("mtg_1"));
}

// Many blocks of lines are formatted on several threads at once and must come out whole and in
// order, in every form; the lines are cut at block ends the decompressor does not know of.
TEST_F(ArchiveCommand, OpenKeepsEveryEventInOrderAcrossManyBlocks) {
  std::string lines;
  std::string canonical;
  Value events = Value::array();
  // The loop stops once the input reaches 5 MiB (5242880 bytes). Text lengths run from 0 to 96 and
  // start again, so line ends fall at irregular offsets, and the rising "seq" exposes a lost,
  // doubled or swapped line. The input has "text" first and the expected form has "seq" first, so
  // a line passed through unchanged would fail too.
  for (int i = 0; lines.size() < (5u << 20); ++i) {
    std::string text(static_cast<std::size_t>(i % 97), 'x');
    lines += "{\"text\":\"" + text + "\",\"seq\":" + std::to_string(i) + "}\n";
    canonical += "{\"seq\":" + std::to_string(i) + ",\"text\":\"" + text + "\"}\n";
    events.push_back(object({{"seq", i}, {"text", text}}));
  }
  serve_recipient(age_file(lines));
  const std::string id = my_identity_file();
  RunResult r = run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity", id, "--out",
                     "events.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work_.path() / "events.jsonl"), canonical);
  r = run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity", id});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, to_json(object({{"meeting", "mtg_1"}, {"events", events}})) + "\n");
}

// At a terminal the bytes received and then decrypted are counted on a progress line, wiped
// before the closing note.
TEST_F(ArchiveCommand, OpenShowsProgressAtATerminal) {
  serve_recipient(age_file("{\"a\":1}\n"));
  vantrel::testing::RunOptions tty;
  tty.stderr_tty = true;
  RunResult r = runner_.run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity",
                             my_identity_file(), "--out", "events.jsonl"},
                            tty);
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match only at the start, so this checks that stderr begins with the
  // progress line. The sequence \r\x1b[K returns to the first column and erases the line.
  EXPECT_EQ(r.err.rfind("\r\x1b[Kreceived ", 0), 0u) << r.err;
  const std::string end = "\r\x1b[Kmeeting mtg_1: 1 events written to events.jsonl\n";
  // Guards the subtraction below: with a shorter stderr the unsigned difference would wrap round
  // and substr would throw.
  ASSERT_GE(r.err.size(), end.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
}

TEST_F(ArchiveCommand, OpenWritesTheCiphertextToOutWithoutAnIdentity) {
  std::string file = age_file("{}\n");
  serve_recipient(file);
  work_.write("archive.age", "old");
  // The old file starts with all permissions, so the check at the end shows that the result does
  // not inherit them from the file it replaces.
  fs::permissions(work_.path() / "archive.age", fs::perms::all);
  RunResult r = run({"archive", "open", "mtg_1", "--approval", "apr_1", "--out", "archive.age"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "meeting mtg_1: age ciphertext written to archive.age (decrypt with age -d -i "
            "<identity>)\n");
  // The age file must arrive byte for byte, still compressed and encrypted, or the age command
  // named in the note could not open it.
  EXPECT_EQ(read_file(work_.path() / "archive.age"), file);
  EXPECT_EQ(fs::status(work_.path() / "archive.age").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The ciphertext that cannot be moved or copied to --out stays where it was kept, and the
// error says where.
TEST_F(ArchiveCommand, OpenNamesTheKeptCiphertextWhenOutCannotTakeIt) {
  std::string file = age_file("{}\n");
  serve_recipient(file);
  fs::create_directory(work_.path() / "folder");
  struct Case {
    std::string out;
    std::string error;
    std::string kept;
  };
  // The two failures keep the file in different places. A missing folder offers no place beside
  // --out, so the meeting id gives the name mtg_1.age in the working directory. An existing folder
  // does have a place beside it, so ".age" is added to the --out name.
  for (const Case& c : {
           Case{"missing/archive.age",
                "cannot write missing/archive.age: No such file or directory", "mtg_1.age"},
           Case{"folder", "cannot write folder: Is a directory", "folder.age"},
       }) {
    SCOPED_TRACE(c.out);
    RunResult r = run({"archive", "open", "mtg_1", "--approval", "apr_1", "--out", c.out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "orva: error: " + c.error + "; the age ciphertext was kept in " + c.kept + "\n");
    EXPECT_EQ(read_file(work_.path() / c.kept), file);
  }
}

TEST_F(ArchiveCommand, OpenKeepsUnusableCiphertextUnderTheFirstFreeName) {
  const std::string x_path = "/api/archive/meetings/x/open";
  std::string file = age_file("{}\n");
  serve_recipient(file, x_path);
  // Takes the first choice of name with a file that must survive, so the ciphertext has to move on
  // to x.1.age.
  work_.write("x.age", "someone else's");
  RunResult r = run({"archive", "open", "x", "--approval", "apr_1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "orva: error: recipient-mode archives are encrypted to your age keys: pass --identity "
            "FILE or --out FILE; the age ciphertext was kept in x.1.age (decrypt with age -d -i "
            "<identity>)\n");
  EXPECT_EQ(read_file(work_.path() / "x.age"), "someone else's");
  EXPECT_EQ(read_file(work_.path() / "x.1.age"), file);

  // A meeting id cannot lead the kept file out of the working directory.
  serve_recipient(file, "/api/archive/meetings/mtg%2F..%2Fx/open");
  // In the request the slashes are sent as %2F and the id stays one path segment. In the file name
  // each slash becomes an underscore while the dots stay, so "mtg/../x" gives "mtg_.._x", which no
  // longer climbs out of a directory.
  r = run({"archive", "open", "mtg/../x", "--approval", "apr_1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("kept in mtg_.._x.age "), std::string::npos) << r.err;
  EXPECT_EQ(read_file(work_.path() / "mtg_.._x.age"), file);
}

TEST_F(ArchiveCommand, OpenKeepsTheCiphertextNextToOutWhenDecryptionFails) {
  std::string theirs =
      agecrypt::encrypt(zstd_frame("{}\n"), {agecrypt::generate_identity().recipient});
  // The private half of this key pair was dropped as soon as it was made, so the identity passed
  // below cannot match.
  serve_recipient(theirs);
  std::string id = my_identity_file();
  std::vector<std::string> words = {"archive",    "open", "mtg_1", "--approval",  "apr_1",
                                    "--identity", id,     "--out", "events.jsonl"};
  const std::string prefix = "orva: error: cannot decrypt the archive with " + id +
                             ": no identity matched any of the file's recipients; the age "
                             "ciphertext was kept in ";
  RunResult r = run(words);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, prefix + "events.jsonl.age\n");
  // The first run left events.jsonl.age behind, so the same failure now has to take the next free
  // name and leave the earlier file alone.
  r = run(words);
  EXPECT_EQ(r.err, prefix + "events.jsonl.1.age\n");
  EXPECT_EQ(read_file(work_.path() / "events.jsonl.1.age"), theirs);
  // The --out name itself stays unused, so nobody can take a failed run for a finished one.
  EXPECT_FALSE(fs::exists(work_.path() / "events.jsonl"));
}

// The file is decrypted while it arrives, so events that fail early must not hide a later
// chunk that does not authenticate: the file that does not decrypt is what is reported.
TEST_F(ArchiveCommand, OpenReportsAFileThatDoesNotDecryptBeforeEventsThatFailEarlier) {
  // age encrypts its payload in chunks of 65536 bytes, so 200000 bytes make four: three full ones
  // and a last one of 3392 bytes. The data already fails as zstd at its first byte, which is 7,
  // whereas the damaged tag shows up only in the fourth chunk.
  std::string not_zstd(200000, '\0');
  for (std::size_t i = 0; i < not_zstd.size(); ++i) not_zstd[i] = static_cast<char>(i * 31 + 7);
  std::string file = agecrypt::encrypt(not_zstd, {key_.recipient});
  file.back() = static_cast<char>(file.back() ^ 1);  // the last chunk's tag
  serve_recipient(file);
  const std::string id = my_identity_file();
  // The empty string stands for a run without --out, where the kept file is named after the
  // meeting instead.
  for (const std::string& out : {std::string("events.jsonl"), std::string()}) {
    SCOPED_TRACE(out);
    std::vector<std::string> words = {"archive", "open",       "mtg_1", "--approval",
                                      "apr_1",   "--identity", id};
    if (!out.empty()) words.insert(words.end(), {"--out", out});
    RunResult r = run(words);
    const std::string kept = out.empty() ? "mtg_1.age" : out + ".age";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "orva: error: cannot decrypt the archive with " + id +
                         ": payload failed authentication; the age ciphertext was kept in " + kept +
                         "\n");
    EXPECT_EQ(r.out, "");
    // The whole file is kept, including what arrived after the events had already failed.
    EXPECT_EQ(read_file(work_.path() / kept), file);
    // Frees the name, so the next pass does not move on to a numbered one.
    fs::remove(work_.path() / kept);
  }
  EXPECT_EQ(fs::directory_iterator(work_.path())->path().filename(), "identity.txt");
}

// A sealed answer may carry a ciphertext as well; what was decrypted of it meanwhile is thrown
// away with its temporary file, and the sealed events are written.
TEST_F(ArchiveCommand, OpenWritesTheSealedEventsWhenAnAnswerAlsoCarriesACiphertext) {
  Value events = Value::array();
  events.push_back(object({{"z", 1}, {"a", "sealed"}}));
  // The events in the ciphertext differ from the sealed ones, so the file's content shows which of
  // the two was used.
  instance_.on("POST", OPEN_PATH,
               object({{"ciphertext", crypto::base64_encode(age_file("{\"a\":\"age\"}\n"))},
                       {"mode", "sealed"},
                       {"events", events}}));
  RunResult r = run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity",
                     my_identity_file(), "--out", "events.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work_.path() / "events.jsonl"), "{\"a\":\"sealed\",\"z\":1}\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(work_.path())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives entries in no specified order, so the names are sorted before they
  // are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"events.jsonl", "identity.txt"}));
}

TEST_F(ArchiveCommand, OpenFailsWhenNoNameIsFree) {
  serve_recipient(age_file("{}\n"));
  work_.write("mtg_1.age", "");
  // Together with mtg_1.age this takes all 1000 names the command tries: the plain one and the
  // suffixes 1 to 999. It must then give up with an error instead of overwriting one of them.
  for (int n = 1; n <= 999; ++n) work_.write("mtg_1." + std::to_string(n) + ".age", "");
  RunResult r = run({"archive", "open", "mtg_1", "--approval", "apr_1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "orva: error: could not find a free file name to keep the age ciphertext\n");
}

TEST_F(ArchiveCommand, OpenKeepsTheCiphertextForAnyFailureAfterTheApproval) {
  // A frame that declares more than 256 MiB: magic, single-segment header with an 8-byte
  // content size of 2^28 + 1, and one RLE block.
  std::string huge = std::string("\x28\xb5\x2f\xfd\xe0", 5) + std::string("\x01\x00\x00\x10", 4) +
                     std::string(4, '\0') + std::string("\x0b\x00\x00\x7a", 4);
  struct Case {
    std::string file;  // the age file served
    std::string out;
    // The text up to a '*' has to match; what follows the '*' is the wording of the underlying
    // parser and is not checked.
    std::string error;
    std::string kept;
  };
  const std::string id = my_identity_file();
  // The first case declares 268435457 bytes, one more than the limit of 268435456 in its message,
  // while its single block is tiny. The refusal therefore has to come from the declared size, not
  // from the amount of data unpacked.
  for (const Case& c : {
           Case{agecrypt::encrypt(huge, {key_.recipient}), "events.jsonl",
                "the archive's events cannot be read (the zstd frame holds more than 268435456 "
                "bytes)",
                "events.jsonl.age"},
           Case{agecrypt::encrypt("{\"not\": \"zstd\"}\n", {key_.recipient}), "events.jsonl",
                "the archive's events cannot be read (corrupt zstd frame: *", "events.jsonl.age"},
           Case{age_file("{\"a\":1}\n{\"a\":\n"), "events.jsonl",
                "the archive holds a line that is not JSON (*", "events.jsonl.age"},
           // Nothing can be made beside an --out in a missing folder: the meeting's own name
           // keeps it.
           Case{age_file("{\"a\":1}\n"), "missing/events.jsonl",
                "cannot write missing/events.jsonl: No such file or directory", "mtg_1.age"},
       }) {
    SCOPED_TRACE(c.error);
    serve_recipient(c.file);
    RunResult r =
        run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity", id, "--out", c.out});
    EXPECT_EQ(r.status, 1);
    std::string tail = "; the age ciphertext was kept in " + c.kept + "\n";
    // Without a '*', find returns npos and substr keeps the whole text, so such a case is compared
    // in full.
    std::string prefix = "orva: error: " + c.error.substr(0, c.error.find('*'));
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    EXPECT_EQ(read_file(work_.path() / c.kept), c.file);
    // In the case with a broken second line, the first event was already readable; it must not
    // show up as a partial --out file.
    EXPECT_FALSE(fs::exists(work_.path() / "events.jsonl"));
    // The first three cases expect the same kept name, so it has to be free again before the next
    // one.
    fs::remove(work_.path() / c.kept);
  }

  // Text that is not base64 holds no ciphertext to keep.
  instance_.on("POST", OPEN_PATH,
               object({{"mode", "recipient"}, {"ciphertext", "@@not base64@@"}}));
  RunResult r = run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity", id});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the archive's ciphertext is not base64 (ORVA_DEBUG=1 for a traceback)"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(work_.path() / "mtg_1.age"));
}

TEST_F(ArchiveCommand, OpenNamesTheKeptCiphertextWhenTheEventsHaveNoYamlForm) {
  serve_recipient(age_file("{\"a\":\"\\ud800\"}\n"));
  RunResult r = run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity",
                     my_identity_file(), "-o", "yaml"});
  EXPECT_EQ(r.status, 1);
  // Nothing may reach stdout before the whole YAML text is known to be writable.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "orva: error: the events cannot be written as YAML (cannot write a string that is not "
            "valid UTF-8) — -o json writes them; the age ciphertext was kept in mtg_1.age\n");
  EXPECT_TRUE(fs::exists(work_.path() / "mtg_1.age"));
}

TEST_F(ArchiveCommand, OpenReplacesOutOnlyWhenCompleteAndLeavesNothingBehind) {
  work_.write("events.jsonl", "old\n");
  // The first line is good and the second is broken, so the run fails after it has had something
  // to write, and the old --out must still be intact.
  serve_recipient(age_file("{\"a\":1}\n{broken\n"));
  const std::string id = my_identity_file();
  std::vector<std::string> words = {"archive",    "open", "mtg_1", "--approval",  "apr_1",
                                    "--identity", id,     "--out", "events.jsonl"};
  EXPECT_EQ(run(words).status, 1);
  EXPECT_EQ(read_file(work_.path() / "events.jsonl"), "old\n");
  // Clears what the failed run kept, so that the listing at the end shows what the successful run
  // leaves.
  fs::remove(work_.path() / "events.jsonl.age");

  // A second name for the old file: a new file is renamed over the name, so the old one is
  // never written into.
  fs::create_hard_link(work_.path() / "events.jsonl", work_.path() / "old.jsonl");
  serve_recipient(age_file("{\"a\":1}\n"));
  RunResult r = run(words);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work_.path() / "events.jsonl"), "{\"a\":1}\n");
  // Had the command truncated and rewritten the file in place, this second name would show the new
  // content too.
  EXPECT_EQ(read_file(work_.path() / "old.jsonl"), "old\n");
  EXPECT_EQ(fs::status(work_.path() / "events.jsonl").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  // Neither the kept ciphertext nor a temporary file stays.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(work_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"events.jsonl", "identity.txt", "old.jsonl"}));
}

TEST_F(ArchiveCommand, OpenReadsAnAnswerWhoseModeComesAfterTheCiphertext) {
  std::string file = age_file("{\"b\":2}\n\n{\"a\":\"x\"}\n");
  std::string b64 = crypto::base64_encode(file);
  // Broken into lines written as JSON escapes, and the mode last.
  std::string text;
  // After every 76 characters comes a backslash and an n, which JSON turns into a newline, so the
  // base64 decoder has to skip line breaks.
  for (std::size_t at = 0; at < b64.size(); at += 76) text += b64.substr(at, 76) + "\\n";
  // The body is spelled out by hand to fix the order of its members. "extra" holds a closing brace
  // inside a string, which would mislead a reader that finds the end of an object by counting
  // braces.
  vantrel::testing::Reply reply;
  reply.body =
      "{\"ciphertext\": \"" + text + "\", \"extra\": [1, {\"k\": \"}\"}], \"mode\": \"recipient\"}";
  instance_.on("POST", OPEN_PATH, reply);
  RunResult r =
      run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity", my_identity_file()});
  ASSERT_EQ(r.status, 0) << r.err;
  Value events = Value::array();
  events.push_back(object({{"b", 2}}));
  events.push_back(object({{"a", "x"}}));
  EXPECT_EQ(r.out, to_json(object({{"meeting", "mtg_1"}, {"events", events}})) + "\n");
  // On success the ciphertext kept during the transfer must be gone.
  EXPECT_FALSE(fs::exists(work_.path() / "mtg_1.age"));
}

// An identity from a pipe (--identity <(...), /dev/stdin) has no size to go by: it is read to
// its end, up to 1 MiB.
TEST_F(ArchiveCommand, OpenReadsAnIdentityFromAPipeAndRefusesOneOverAMebibyte) {
  serve_recipient(age_file("{\"a\":1}\n"));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text = "# from a pipe\n" + key_.identity + "\n";
  // Nobody reads the pipe yet, so this works because the short text fits into the pipe's buffer.
  // The write end is then closed, since a reader that goes on to the end would otherwise wait
  // forever.
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  // The path refers to an open descriptor, so the read end may be closed only after the run.
  const std::string pipe = "/dev/fd/" + std::to_string(fds[0]);
  RunResult r = run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity", pipe});
  ::close(fds[0]);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["events"].size(), 1u);

  // A valid key comes first, so only the size can be the reason to refuse: the filler alone is 1
  // MiB, and the key line takes the file over it.
  std::string big = identity_file(key_.identity + "\n" + std::string(1 << 20, '#'));
  r = run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity", big});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "orva: error: " + big + ": larger than 1 MiB, not an age identity file\n");
  // The one request belongs to the run that read the pipe; the oversized file was refused before
  // anything was sent.
  EXPECT_EQ(open_requests(), 1u);
}

TEST_F(ArchiveCommand, OpenDecodesTheWholeIdentityBeforeSendingAnything) {
  serve_recipient(age_file("{}\n"));
  // The prefix is right, so the line is found as a key, but B is not in the bech32 alphabet.
  std::string file = identity_file("AGE-SECRET-KEY-1GARBAGE\n");
  RunResult r = run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity", file});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "orva: error: " + file + ": invalid bech32 character\n");
  std::string changed = key_.identity;
  // Q and P are both bech32 characters, and the choice between them makes sure the last one really
  // changes. The text stays well formed and only the checksum can catch it.
  changed.back() = changed.back() == 'Q' ? 'P' : 'Q';
  file = identity_file(changed + "\n");
  r = run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity", file});
  EXPECT_EQ(r.err, "orva: error: " + file + ": bad bech32 checksum\n");
  EXPECT_EQ(open_requests(), 0u);
}

TEST_F(ArchiveCommand, OpenKeepsUnderAStemWithOneUnderscorePerCharacter) {
  std::string file = age_file("{}\n");
  serve_recipient(file, "/api/archive/meetings/r%C3%A9union%201/open");
  RunResult r = run({"archive", "open", "r\xc3\xa9union 1", "--approval", "apr_1"});
  EXPECT_EQ(r.status, 2);
  // The accented letter is two bytes but gives one underscore, and so does the space: the stem is
  // r_union_1, not r__union_1.
  EXPECT_NE(r.err.find("kept in r_union_1.age "), std::string::npos) << r.err;
  EXPECT_EQ(read_file(work_.path() / "r_union_1.age"), file);
  // The four-byte emoji, the space and the stray byte 0xff, which is not valid UTF-8, give one
  // underscore each, and the x stays: "__x_".
  EXPECT_EQ(kept_stem("\xf0\x9f\x93\x85 x\xff"), "__x_");
}

// The archive's cap lowered for one test, so that its answers stay small.
struct LoweredCap {
  // The lowered cap is state outside this object, so it has to be undone before another test runs.
  // The destructor does that by passing 0, even when a failed ASSERT leaves the test early.
  explicit LoweredCap(std::size_t bytes) { archive::lower_archive_answer_cap(bytes); }
  ~LoweredCap() { archive::lower_archive_answer_cap(0); }
};

// The answer streams into the kept file, so it has a cap of its own far above the run's: a
// declared length between the two opens, while an error answer keeps the run's cap.
TEST_F(ArchiveCommand, OpenTakesADeclaredLengthUpToTheArchivesOwnCap) {
  // A fixed seed gives the same lines on every run. Random hex digits carry 4 bits per character,
  // so compression can only about halve them: 2 MiB of lines hold roughly 0.9 MB of randomness,
  // which base64 stretches to about 1.2 MB, over the 1 MiB limit set below.
  std::mt19937 rng(5);
  std::string lines;
  while (lines.size() < (2u << 20)) {
    std::string text(64, ' ');
    for (char& c : text) c = "0123456789abcdef"[rng() % 16];
    lines += "{\"t\":\"" + text + "\"}\n";
  }
  const std::string file = age_file(lines);
  serve_recipient(file);
  // Without this the test could pass without ever exceeding the run's limit.
  ASSERT_GT(crypto::base64_encode(file).size(), 1u << 20);
  vantrel::testing::RunOptions capped;
  capped.env = {{"ORVA_MAX_RESPONSE_MB", "1"}};
  RunResult r = runner_.run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity",
                             my_identity_file(), "--out", "events.jsonl"},
                            capped);
  ASSERT_EQ(r.status, 0) << r.err;
  // The lines have one key and plain ASCII text, so they are already in the form the command
  // writes and can be compared as they are.
  EXPECT_EQ(read_file(work_.path() / "events.jsonl"), lines);

  // An error answer one byte over 1 MiB. It is held to the run's limit, so its message names the
  // variable that raises it; the message for the archive's own cap in the next test does not.
  instance_.on("POST", OPEN_PATH,
               vantrel::testing::text_reply(std::string((1 << 20) + 1, 'x'), 500));
  r = runner_.run({"archive", "open", "mtg_1", "--approval", "apr_1"}, capped);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orva: error: " + OPEN_PATH +
                ": the answer is larger than 1 MiB — ORVA_MAX_RESPONSE_MB raises the limit\n");
}

// Past the archive's cap the answer stops, whether its length says so or it has no end: the
// bytes that arrived stay in the kept file, and the error names it.
TEST_F(ArchiveCommand, OpenStopsAnAnswerPastTheArchivesCap) {
  LoweredCap cap(1 << 20);
  vantrel::testing::Reply declared;
  // The filler alone is 100 bytes over the lowered cap, so the declared length is too large
  // whatever the rest adds.
  declared.body =
      "{\"mode\": \"recipient\", \"ciphertext\": \"" + std::string((1 << 20) + 100, 'A') + "\"}";
  instance_.on("POST", OPEN_PATH, declared);
  RunResult r =
      run({"archive", "open", "mtg_1", "--approval", "apr_1", "--identity", my_identity_file()});
  EXPECT_EQ(r.status, 1);
  // Refused before any of it arrived: there is nothing to keep.
  EXPECT_EQ(r.err, "orva: error: " + OPEN_PATH + ": the answer is larger than 1 MiB\n");
  EXPECT_FALSE(fs::exists(work_.path() / "mtg_1.age"));

  const std::string file = age_file("{\"a\":1}\n");
  std::string b64 = crypto::base64_encode(file);
  b64.resize(b64.size() - 4);  // the last group may be padded, and more follows
  // Four base64 characters carry three bytes, so 400 characters would give 300. This is how much
  // of the kept file must equal the real one.
  const std::size_t whole = b64.size() / 4 * 3;
  vantrel::testing::Reply endless;
  endless.body = "{\"mode\": \"recipient\", \"ciphertext\": \"" + b64;
  // "AAAA" decodes to three zero bytes, so the endless filler can be recognised in the kept file.
  endless.endless = std::string(4096, 'A');
  instance_.on("POST", OPEN_PATH, endless);
  // No --identity or --out is given, yet the error is about the size: the answer breaks off before
  // those options matter.
  r = run({"archive", "open", "mtg_1", "--approval", "apr_1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "orva: error: " + OPEN_PATH +
                       ": the answer is larger than 1 MiB; what arrived of the age ciphertext "
                       "was kept in mtg_1.age\n");
  const std::string kept = read_file(work_.path() / "mtg_1.age");
  EXPECT_GT(kept.size(), file.size());
  // The cap counts the answer's characters, not decoded bytes, so 1048576 characters can yield at
  // most 786432 bytes of ciphertext.
  EXPECT_LE(kept.size(), (1u << 20) / 4 * 3);
  EXPECT_EQ(kept.substr(0, whole), file.substr(0, whole));
  // After the real bytes come zeros to the end, so the decoder stayed aligned on groups of four
  // and wrote nothing else.
  EXPECT_EQ(kept.find_first_not_of('\0', whole), std::string::npos);
}

}  // namespace
}  // namespace vantrel::cli
