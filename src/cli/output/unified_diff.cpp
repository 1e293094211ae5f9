#include "cli/output/unified_diff.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantrel::cli {

namespace {

using P = std::ptrdiff_t;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// The matched positions of a longest common subsequence of two sequences of line numbers,
// in increasing order. Myers' bisection: the forward and the backward search meet in the
// middle of a shortest edit path, which splits the problem in two; memory is linear.
class Matcher {
 public:
  Matcher(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
          std::vector<std::pair<P, P>>& out)
      : a_(a), b_(b), out_(out) {
    const std::size_t len = a.size() + b.size() + 5;
    v1_.resize(len);
    v2_.resize(len);
  }

  void run() { compare(0, static_cast<P>(a_.size()), 0, static_cast<P>(b_.size())); }

 private:
  void compare(P alo, P ahi, P blo, P bhi) {
    while (alo < ahi && blo < bhi && a_[alo] == b_[blo]) out_.emplace_back(alo++, blo++);
    P tail = 0;
    while (alo < ahi - tail && blo < bhi - tail && a_[ahi - 1 - tail] == b_[bhi - 1 - tail]) {
      ++tail;
    }
    ahi -= tail;
    bhi -= tail;
    if (alo < ahi && blo < bhi) {
      P x = 0;
      P y = 0;
      // A split at either corner would not shrink the problem; the search never returns one
      // after the trimming above, and nothing is matched then rather than looping.
      if (bisect(alo, ahi, blo, bhi, x, y) && (x != 0 || y != 0) &&
          (x != ahi - alo || y != bhi - blo)) {
        compare(alo, alo + x, blo, blo + y);
        compare(alo + x, ahi, blo + y, bhi);
      }
    }
    for (P t = 0; t < tail; ++t) out_.emplace_back(ahi + t, bhi + t);
  }

  // A point (x, y), relative to (alo, blo), on a shortest edit path; false when none is found.
  // v1 holds the furthest x reached on each diagonal k = x - y going forward, v2 the same
  // going backward from the end, both offset by `off`; -1 marks a diagonal not reached yet.
  // Diagonals that run off the grid narrow the range searched (k1start..k2end).
  bool bisect(P alo, P ahi, P blo, P bhi, P& sx, P& sy) {
    const P n = ahi - alo;
    const P m = bhi - blo;
    const P max_d = (n + m + 1) / 2;
    const P off = max_d + 1;
    const P len = 2 * max_d + 3;
    std::fill_n(v1_.begin(), len, -1);
    std::fill_n(v2_.begin(), len, -1);
    v1_[off + 1] = 0;
    v2_[off + 1] = 0;
    const P delta = n - m;
    const bool front = delta % 2 != 0;  // which search detects the overlap
    P k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (P d = 0; d < max_d; ++d) {
      for (P k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        const P i = off + k1;
        P x1 = (k1 == -d || (k1 != d && v1_[i - 1] < v1_[i + 1])) ? v1_[i + 1] : v1_[i - 1] + 1;
        P y1 = x1 - k1;
        while (x1 < n && y1 < m && a_[alo + x1] == b_[blo + y1]) ++x1, ++y1;
        v1_[i] = x1;
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (front) {
          const P j = off + delta - k1;
          if (j >= 0 && j < len && v2_[j] != -1 && x1 >= n - v2_[j]) {
            sx = x1;
            sy = y1;
            return true;
          }
        }
      }
      for (P k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        const P i = off + k2;
        P x2 = (k2 == -d || (k2 != d && v2_[i - 1] < v2_[i + 1])) ? v2_[i + 1] : v2_[i - 1] + 1;
        P y2 = x2 - k2;
        while (x2 < n && y2 < m && a_[ahi - 1 - x2] == b_[bhi - 1 - y2]) ++x2, ++y2;
        v2_[i] = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          const P j = off + delta - k2;
          if (j >= 0 && j < len && v1_[j] != -1) {
            const P x1 = v1_[j];
            if (x1 >= n - x2) {
              sx = x1;
              sy = x1 - (j - off);
              return true;
            }
          }
        }
      }
    }
    return false;
  }

  const std::vector<std::uint32_t>& a_;
  const std::vector<std::uint32_t>& b_;
  std::vector<std::pair<P, P>>& out_;
  std::vector<P> v1_;
  std::vector<P> v2_;
};

// Matched line pairs (from index, to index) of a longest common subsequence, in order. Lines
// that occur on one side only take no part in the search: no common subsequence can use them.
std::vector<std::pair<P, P>> matches(const std::vector<std::string_view>& a,
                                     const std::vector<std::string_view>& b) {
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(a.size() + b.size());
  std::vector<std::uint32_t> a_ids, b_ids;
  a_ids.reserve(a.size());
  b_ids.reserve(b.size());
  std::vector<std::uint8_t> seen;  // per id: 1 on the from side, 2 on the to side
  auto intern = [&](std::string_view line, std::uint8_t side) {
    auto [it, added] = ids.try_emplace(line, static_cast<std::uint32_t>(ids.size()));
    if (added) seen.push_back(0);
    seen[it->second] |= side;
    return it->second;
  };
  for (std::string_view line : a) a_ids.push_back(intern(line, 1));
  for (std::string_view line : b) b_ids.push_back(intern(line, 2));

  std::vector<std::uint32_t> fa, fb;  // the lines found on both sides
  std::vector<P> fa_at, fb_at;        // and where each stands in the whole text
  for (std::size_t i = 0; i < a_ids.size(); ++i) {
    if (seen[a_ids[i]] == 3) fa.push_back(a_ids[i]), fa_at.push_back(static_cast<P>(i));
  }
  for (std::size_t i = 0; i < b_ids.size(); ++i) {
    if (seen[b_ids[i]] == 3) fb.push_back(b_ids[i]), fb_at.push_back(static_cast<P>(i));
  }
  std::vector<std::pair<P, P>> found;
  Matcher(fa, fb, found).run();
  for (auto& [i, j] : found) i = fa_at[i], j = fb_at[j];
  return found;
}

// One line of the script: ' ' kept, '-' removed, '+' added, with its text.
struct Op {
  char tag;
  std::string_view text;
};

std::string range_of(std::size_t before, std::size_t count) {
  // The first line is counted from 1; an empty range names the line before it.
  std::size_t start = count == 0 ? before : before + 1;
  if (count == 1) return std::to_string(start);
  return std::to_string(start) + "," + std::to_string(count);
}

}  // namespace

std::string unified_diff(std::string_view from, std::string_view to, std::string_view from_label,
                         std::string_view to_label, std::size_t context) {
  const std::vector<std::string_view> a = split_lines(from);
  const std::vector<std::string_view> b = split_lines(to);

  std::vector<Op> ops;
  ops.reserve(a.size() + b.size());
  P ia = 0, ib = 0;
  auto gap_to = [&](P ea, P eb) {
    for (; ia < ea; ++ia) ops.push_back({'-', a[ia]});
    for (; ib < eb; ++ib) ops.push_back({'+', b[ib]});
  };
  for (const auto& [i, j] : matches(a, b)) {
    gap_to(i, j);
    ops.push_back({' ', a[ia]});
    ++ia, ++ib;
  }
  gap_to(static_cast<P>(a.size()), static_cast<P>(b.size()));

  std::vector<std::size_t> changes;
  for (std::size_t k = 0; k < ops.size(); ++k) {
    if (ops[k].tag != ' ') changes.push_back(k);
  }
  if (changes.empty()) return "";

  std::string out;
  out.append("--- ").append(from_label).append("\n+++ ").append(to_label).append("\n");
  // Lines of each side before op k, kept up to date while walking forward.
  std::size_t walked = 0, a_before = 0, b_before = 0;
  auto walk_to = [&](std::size_t k) {
    for (; walked < k; ++walked) {
      if (ops[walked].tag != '+') ++a_before;
      if (ops[walked].tag != '-') ++b_before;
    }
  };
  for (std::size_t c = 0; c < changes.size();) {
    // A hunk: changes whose gaps of kept lines are at most 2 * context long, with context
    // lines around them.
    std::size_t last = c;
    while (last + 1 < changes.size() && changes[last + 1] - changes[last] - 1 <= 2 * context) {
      ++last;
    }
    const std::size_t begin = changes[c] > context ? changes[c] - context : 0;
    const std::size_t end = std::min(ops.size(), changes[last] + context + 1);
    walk_to(begin);
    std::size_t a_count = 0, b_count = 0;
    for (std::size_t k = begin; k < end; ++k) {
      if (ops[k].tag != '+') ++a_count;
      if (ops[k].tag != '-') ++b_count;
    }
    out.append("@@ -")
        .append(range_of(a_before, a_count))
        .append(" +")
        .append(range_of(b_before, b_count))
        .append(" @@\n");
    for (std::size_t k = begin; k < end; ++k) {
      out.push_back(ops[k].tag);
      out.append(ops[k].text).push_back('\n');
    }
    c = last + 1;
  }
  return out;
}

}  // namespace vantrel::cli
