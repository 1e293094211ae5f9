#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/output/unified_diff.h"

namespace vantrel::testing {
namespace {

using cli::unified_diff;

std::string lines(std::initializer_list<const char*> ls) {
  std::string out;
  for (const char* l : ls) out.append(l).push_back('\n');
  return out;
}

TEST(UnifiedDiff, HunksWithThreeLinesOfContextAndDifflibRanges) {
  struct Case {
    const char* name;
    std::string from, to, diff;
  };
  const std::vector<Case> cases = {
      {"equal texts give nothing", "a\nb", "a\nb", ""},
      {"a change keeps three lines on each side",
       lines({"1", "2", "3", "4", "5", "6", "7", "8", "9"}),
       lines({"1", "2", "3", "4", "five", "6", "7", "8", "9"}),
       "--- f\n+++ t\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
      {"everything added against nothing", "", "a: 1\nb: 2",
       "--- f\n+++ t\n@@ -0,0 +1,2 @@\n+a: 1\n+b: 2\n"},
      {"a single line on each side has no count", "x", "y", "--- f\n+++ t\n@@ -1 +1 @@\n-x\n+y\n"},
      {"changes six kept lines apart share a hunk", lines({"a", "1", "2", "3", "4", "5", "6", "b"}),
       lines({"A", "1", "2", "3", "4", "5", "6", "B"}),
       "--- f\n+++ t\n@@ -1,8 +1,8 @@\n-a\n+A\n 1\n 2\n 3\n 4\n 5\n 6\n-b\n+B\n"},
      {"changes seven kept lines apart make two hunks",
       lines({"a", "1", "2", "3", "4", "5", "6", "7", "b"}),
       lines({"A", "1", "2", "3", "4", "5", "6", "7", "B"}),
       "--- f\n+++ t\n@@ -1,4 +1,4 @@\n-a\n+A\n 1\n 2\n 3\n@@ -6,4 +6,4 @@\n 5\n 6\n 7\n-b\n+B\n"},
      {"a removal at the end", "a\nb\nc", "a\nb", "--- f\n+++ t\n@@ -1,3 +1,2 @@\n a\n b\n-c\n"},
      {"an insertion names the line before it", lines({"a", "b", "c", "d", "e"}),
       lines({"a", "b", "c", "d", "new", "e"}),
       "--- f\n+++ t\n@@ -2,4 +2,5 @@\n b\n c\n d\n+new\n e\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(unified_diff(c.from, c.to, "f", "t"), c.diff) << c.name;
}

// Rebuilds both sides from a diff of the whole texts: the kept and removed lines must give
// `from`, the kept and added lines `to`, and the changed lines must be as few as a longest
// common subsequence allows.
struct Replayed {
  std::vector<std::string> from, to;
  std::size_t changed = 0;
};

Replayed replay(const std::string& diff) {
  Replayed r;
  std::size_t start = 0;
  int line = 0;
  while (start < diff.size()) {
    std::size_t nl = diff.find('\n', start);
    std::string l = diff.substr(start, nl - start);
    start = nl + 1;
    // The two file headers are skipped by position, not by prefix, so a removed line that itself
    // starts with dashes still counts.
    if (line++ < 2 || l.starts_with("@@")) continue;
    if (l[0] != '+') r.from.push_back(l.substr(1));
    if (l[0] != '-') r.to.push_back(l.substr(1));
    if (l[0] != ' ') ++r.changed;
  }
  return r;
}

// `t[i][j]` is the best length for the tails starting at `i` and `j`. The extra row and column
// stay zero for empty tails, and filling from the end has the neighbours ready.
std::size_t lcs_length(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
    }
  }
  return t[0][0];
}

TEST(UnifiedDiff, RandomTextsReplayExactlyWithAShortestScript) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    // Every third round draws from two letters only, which makes repeated lines and competing
    // alignments frequent.
    std::uniform_int_distribution<int> len(0, 24), letter(0, round % 3 == 0 ? 1 : 5);
    std::vector<std::string> a(len(rng)), b(len(rng));
    std::string from, to;
    for (auto& l : a) l = std::string(1, static_cast<char>('a' + letter(rng))), from += l + "\n";
    for (auto& l : b) l = std::string(1, static_cast<char>('a' + letter(rng))), to += l + "\n";
    // With the context as long as the texts, one hunk holds every line of both.
    const Replayed r = replay(unified_diff(from, to, "f", "t", 100));
    // Equal texts give an empty diff, from which `replay` cannot rebuild the sides, so only the
    // count is checked.
    if (a == b) {
      EXPECT_EQ(r.changed, 0u);
      continue;
    }
    EXPECT_EQ(r.from, a) << from << "|" << to;
    EXPECT_EQ(r.to, b) << from << "|" << to;
    // Each line outside the common subsequence is one removal or addition: for a, b, c against a,
    // c that is 3 + 2 - 2 * 2 = 1.
    EXPECT_EQ(r.changed, a.size() + b.size() - 2 * lcs_length(a, b)) << from << "|" << to;
  }
}

}  // namespace
}  // namespace vantrel::testing
