#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/base/cli_error.h"
#include "cli/base/console.h"
#include "cli/gitops/gitops.h"
#include "cli/store/atomic_file.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

using json::parse;

TEST(SecretField, NameEndingsDecideAndReferencesNeverCount) {
  struct Case {
    const char* name;
    bool secret;
  };
  // Case does not matter, and the ending outweighs a secret word inside: 'api_key_ref' and
  // 'secret_name' are plain. 'max_tokens' ends in a plural and is a number to keep, not a token.
  const Case cases[] = {
      {"api_key", true},
      {"OpenAI_API_KEY", true},
      {"client_secret", true},
      {"access_token", true},
      {"password", true},
      {"credentials_json", true},
      {"aws_access_key_id", true},
      {"private_key", true},
      {"max_tokens", false},
      {"api_key_ref", false},
      {"token_ref", false},
      {"secret_name", false},
      {"model", false},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::is_secret_field(c.name), c.secret) << c.name;
}

// These names become file names on export, so a slash must not survive; two different names can
// therefore give the same result.
TEST(Safe, EveryOtherCharacterBecomesOneUnderscore) {
  EXPECT_EQ(cli::_safe("a/b c"), "a_b_c");
  EXPECT_EQ(cli::_safe("Ok-1.2_x"), "Ok-1.2_x");
  // Counting bytes would give two underscores for é, which takes two bytes in UTF-8. The dots
  // stay, but without slashes they cannot climb out of a directory.
  EXPECT_EQ(cli::_safe("café/../x"), "caf__.._x");  // é is one character
}

TEST(Same, EmptyFormsAreOneValueAndKeyOrderNeverMatters) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Only null and the empty text, list and mapping are alike. False and 0 are real values, [null]
  // has an element, and 1 differs from 1.0.
  const Case cases[] = {
      {"null", "\"\"", true},  {"[]", "null", true},
      {"{}", "[]", true},      {R"({"a": 1, "b": [2]})", R"({"b": [2], "a": 1})", true},
      {"1", "1.0", false},     {"\"x\"", "null", false},
      {"[null]", "[]", false}, {"false", "null", false},
      {"0", "null", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cli::_same(parse(c.a), parse(c.b)), c.same) << c.a << " " << c.b;
}

// A list of fields narrows the record but cannot bring back a secret: `api_key` is named in it and
// is still dropped. Without a list, only the name and the secret go from this record.
TEST(Project, DropsSecretsRequestFieldsAndWhatTheSchemaLacks) {
  const json::Value record =
      parse(R"({"name": "p", "kind": "openai", "api_key": "sk", "created_at": "t", "model": "m"})");
  EXPECT_EQ(
      json::write_plain(cli::project(record, std::vector<std::string>{"kind", "model", "api_key"})),
      R"({"kind":"openai","model":"m"})");
  EXPECT_EQ(json::write_plain(cli::project(record, std::nullopt)),
            R"({"kind":"openai","created_at":"t","model":"m"})");
}

// The order is fixed so that exported files read the same way each time and differ only where the
// content does.
TEST(Doc, KeysInDocumentOrder) {
  EXPECT_EQ(
      json::write_plain(cli::doc("Provider", "p", parse(R"({"kind": "x"})"))),
      R"({"apiVersion":"vantrel.io/v1","kind":"Provider","metadata":{"name":"p"},"spec":{"kind":"x"}})");
}

TEST(Compared, SpecFieldsThenWritableStoredFieldsWithSchemaDefaults) {
  // Each field tests one rule: `model` has a default, `tags` has none, `enabled` has one but is
  // not stored, and `stamp` is stored but not in the schema.
  const json::Value props = parse(R"({"name": {}, "kind": {}, "model": {"default": "small"},
      "tags": {"type": "array"}, "api_key": {}, "reason": {}, "enabled": {"default": true}})");
  const json::Value current =
      parse(R"({"name": "p", "kind": "openai", "model": "large", "tags": [], "stamp": 1})");
  const cli::Compared pair =
      cli::_compared(parse(R"({"kind": "openai", "extra": 1})"), &current, props);
  // The spec fields come first, then the stored fields that can be written. `model` takes its
  // default and `tags` becomes null, while `enabled`, `stamp`, `name` and `reason` stay out.
  EXPECT_EQ(json::write_plain(pair.file),
            R"({"kind":"openai","extra":1,"model":"small","tags":null})");
  // Both sides have the same keys in the same order; `extra` is not stored and shows as null.
  EXPECT_EQ(json::write_plain(pair.server),
            R"({"kind":"openai","extra":null,"model":"large","tags":[]})");
  // `tags` is not listed, since null and the empty list are the same value.
  EXPECT_EQ(pair.changed, (std::vector<std::string>{"extra", "model"}));

  // A null record means a create: only the fields in the file count, and no defaults are added.
  const cli::Compared create = cli::_compared(parse(R"({"kind": "openai"})"), nullptr, props);
  EXPECT_EQ(create.changed, std::vector<std::string>{"kind"});
}

TEST(Diff, ServerAgainstFileWithLabelsAndColourOnlyWhenOn) {
  cli::Compared pair;
  pair.server = parse(R"({"kind": "openai", "model": "large"})");
  pair.file = parse(R"({"kind": "openai", "model": "small"})");
  std::istringstream in;
  std::ostringstream out, err;
  cli::Console plain(in, out, err, {});
  EXPECT_EQ(cli::_diff(plain, "Provider/p", pair, true),
            "--- Provider/p (server)\n+++ Provider/p (file)\n@@ -1,2 +1,2 @@\n kind: openai\n"
            "-model: large\n+model: small");
  // Colour wraps just the removed line in red and the added one in green; headings and unchanged
  // lines stay plain. It is forced through the environment because a string stream is no terminal.
  cli::Console coloured(in, out, err, {{"ORVA_FORCE_COLOR", "1"}});
  EXPECT_EQ(cli::_diff(coloured, "Provider/p", pair, true),
            "--- Provider/p (server)\n+++ Provider/p (file)\n@@ -1,2 +1,2 @@\n kind: openai\n"
            "\x1b[31m-model: large\x1b[0m\n\x1b[32m+model: small\x1b[0m");
  // False says that nothing is stored: the server side is left out although the pair still holds
  // it, and every field appears as added.
  EXPECT_EQ(cli::_diff(plain, "Provider/p", pair, false),
            "--- Provider/p (server)\n+++ Provider/p (file)\n@@ -0,0 +1,2 @@\n+kind: openai\n"
            "+model: small");
}

// ---- load ----

std::string load_error(const std::string& path) {
  try {
    (void)cli::load(path);
  } catch (const cli::CliError& e) {
    EXPECT_EQ(e.code(), 1) << e.what();
    return e.what();
  }
  // A load that wrongly succeeds gives this text, so the comparison in the caller fails and shows
  // what happened.
  return "(loaded)";
}

std::vector<std::string> labels(const std::vector<cli::Document>& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs) out.push_back(d.label());
  return out;
}

// Documents are grouped by kind; within a kind they keep the order of files and of the documents
// in them, so copilot stays before triage.
TEST(Load, DirectoryAtEveryDepthInKindOrderThenFileOrder) {
  TempDir dir;
  dir.write("b/stack.yaml",
            "kind: Trigger\nmetadata: {name: nightly}\n---\n"
            "kind: Provider\nmetadata: {name: openai}\nspec: {kind: openai}\n---\n");
  dir.write("a/agents.json", R"({"kind": "AgentBundleList", "items": [
      {"kind": "AgentBundle", "metadata": {"name": "copilot"}},
      {"kind": "Agent", "metadata": {"name": "triage"}}]})");
  // Hidden directories are searched too, and .yml counts as well as .yaml.
  dir.write(".hidden/z.yml", "kind: Policy\nmetadata:\n  name: pz\n");
  dir.write("c/empty.yaml", "");
  dir.write("c/comments.yaml", "# nothing here\n# at all\n");
  // Both nonsense files would fail the whole load if they were read, so a successful load shows
  // that they were passed over.
  dir.write("c/notes.txt", "kind: nonsense");
  dir.write("c/Policy.YAML", "kind: nonsense");  // not a resource file name: case counts
  const auto docs = cli::load(dir.path().string());
  EXPECT_EQ(labels(docs),
            (std::vector<std::string>{"Provider/openai", "Policy/pz", "AgentBundle/copilot",
                                      "AgentBundle/triage", "Trigger/nightly"}));
  EXPECT_EQ(docs[3].body.get_string("kind"), "AgentBundle");  // Agent is read as AgentBundle
  // The document remembers the file it came from, which lets later errors name it.
  EXPECT_EQ(docs[0].file, (dir.path() / "b/stack.yaml").string());
}

TEST(Load, FilesWithNothingGiveNoDocuments) {
  TempDir dir;
  EXPECT_TRUE(cli::load(dir.write("empty.yaml", "").string()).empty());
  EXPECT_TRUE(cli::load(dir.write("comments.yaml", "# only\n# comments\n").string()).empty());
  // An empty directory below and a file of another type are no error: the result is an empty list.
  std::filesystem::create_directories(dir.path() / "none/sub");
  dir.write("none/readme.md", "kind: Provider");
  EXPECT_TRUE(cli::load((dir.path() / "none").string()).empty());
}

TEST(Load, BadFilesFailNamingTheFile) {
  TempDir dir;
  struct Case {
    const char* file;
    std::string text;
    std::string error;  // after "{file}: "
  };
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" +
            prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
            ", *" + prev + "]\n";
  }
  const std::vector<Case> cases = {
      {"widget.yaml", "kind: Widget\nmetadata: {name: w}\n",
       "unknown kind 'Widget' (expected one of Provider, Guardrail, Policy, AgentBundle, Trigger)"},
      {"nokind.yaml", "metadata: {name: w}\n", "a document without `kind`"},
      {"list.yaml", "- kind: Provider\n  metadata: {name: p}\n", "a document without `kind`"},
      {"scalar.yaml", "just text\n", "a document without `kind`"},
      {"noname.yaml", "kind: Provider\nmetadata: {}\n", "metadata.name is required"},
      {"emptyname.yaml", "kind: Guardrail\nmetadata: {name: ''}\n", "metadata.name is required"},
      {"dots.yaml", "kind: Policy\nmetadata: {name: ..}\n",
       "metadata.name '..' cannot name a resource"},
      {"spec.yaml", "kind: Provider\nmetadata: {name: p}\nspec: [1]\n",
       "Provider/p: `spec` must be a mapping"},
      {"syntax.yaml", "kind: Provider\nmetadata:\n  name: p\n  x: y: z\n",
       "not valid YAML: line 4, column 7: mapping values are not allowed in this context"},
      {"syntax.json", "{\"kind\": \"Provider\",\n \"metadata\": {\"name\": \"p\"}\n",
       "not valid YAML: line 3, column 1: did not find expected ',' or '}'"},
      {"tag.yaml", "kind: !!python/object:os.system Provider\n",
       "not valid YAML: line 1: tag '!!python/object:os.system' is not allowed; only the standard "
       "YAML tags are"},
      {"bomb.yaml", bomb, "not valid YAML: line 6: aliases expand to more than 1000000 nodes"},
      {"twice.yaml", "kind: Provider\nmetadata: {name: p}\nspec:\n  model: a\n  model: b\n",
       "not valid YAML: line 5, column 3: key 'model' is repeated"},
      {"alike.yaml", "kind: Trigger\nmetadata: {name: t}\nspec: {1: a, \"1\": b}\n",
       "not valid YAML: line 3, column 14: key '1' is repeated"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.write(c.file, c.text).string();
    EXPECT_EQ(load_error(path), path + ": " + c.error) << c.file;
  }
  // One bad file fails a whole directory, whatever else it holds.
  TempDir tree;
  tree.write("a.yaml", "kind: Provider\nmetadata: {name: p}\n");
  tree.write("b.yaml", "kind: Widget\nmetadata: {name: w}\n");
  EXPECT_EQ(load_error(tree.path().string()),
            (tree.path() / "b.yaml").string() +
                ": unknown kind 'Widget' (expected one of Provider, Guardrail, Policy, "
                "AgentBundle, Trigger)");
}

TEST(Load, MissingAndUnreadablePaths) {
  TempDir dir;
  const std::string missing = (dir.path() / "nope").string();
  EXPECT_EQ(load_error(missing), missing + ": no such file or directory");
  // Root may read a file whatever its mode, so this check would fail for root and is left out.
  if (::geteuid() != 0) {
    const std::string locked = dir.write("locked.yaml", "kind: Provider\n").string();
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(load_error(locked), locked + ": Permission denied");
  }
  // A file the kernel opens but cannot read (also as root).
  EXPECT_EQ(load_error("/proc/self/mem"), "/proc/self/mem: Input/output error");
}

TEST(ReplaceFile, WritesWholeOrLeavesNothingBehind) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "p.yaml";
  cli::replace_file(file, "kind: Provider\n");
  // The second call shows that an existing file is replaced, not appended to or refused.
  cli::replace_file(file, "kind: Guardrail\n");
  EXPECT_EQ(read_file(file), "kind: Guardrail\n");
  // A target that cannot be replaced (a directory) fails, and no temporary file stays.
  std::filesystem::create_directories(dir.path() / "taken.yaml");
  // A file cannot be renamed over a directory, so the failure comes after the new text has been
  // prepared, when a leftover is most likely.
  EXPECT_THROW(cli::replace_file(dir.path() / "taken.yaml", "x"),
               std::filesystem::filesystem_error);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"p.yaml", "taken.yaml"}));
}

}  // namespace
}  // namespace vantrel::testing
