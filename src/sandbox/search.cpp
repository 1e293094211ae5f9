// Knowledge search over the seeded files and recall search over the caller's own meetings'
// redacted transcripts; both score by the share of query words found.
#include <algorithm>
#include <sstream>

#include "sandbox/groups.h"

namespace vantrel::sandbox {

namespace {

// Splits the query on whitespace and returns the share of its words found in `text`, from 0 to 1.
// A repeated word counts each time: "vpn vpn down" against a text with only "vpn" scores 2/3. A
// query of blanks has no words and scores 0, which also avoids dividing by zero.
double score_of(const std::string& text, const std::string& query) {
  std::istringstream in(query);
  int words = 0, found = 0;
  for (std::string w; in >> w;) {
    ++words;
    if (contains_word(text, w)) ++found;
  }
  return words == 0 ? 0.0 : static_cast<double>(found) / words;
}

// The result never exceeds 120 bytes: a text of 121 is cut to its first 117 plus three dots.
std::string snippet_of(const std::string& text) {
  return text.size() <= 120 ? text : text.substr(0, 117) + "...";
}

// Sorts hits by their score, highest first, and keeps `limit`.
json::Value best(std::vector<std::pair<double, json::Value>> hits, long long limit) {
  // The stable sort keeps hits of equal score in the order they were collected, so the same query
  // gives the same order each time.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  json::Value out = json::Value::array();
  for (std::size_t i = 0; i < hits.size() && static_cast<long long>(i) < limit; ++i)
    out.push_back(std::move(hits[i].second));
  return out;
}

}  // namespace

void add_search_routes(StoreRoutes& r) {
  r.get("/api/files/search", [](Call& c, Store& s) {
    const std::string q = c.query("q");
    // Read before the check on `q`, so a limit outside 1 to 100 is the error reported when both
    // are wrong.
    const long long limit = c.number("limit", 10, 1, 100);
    if (q.empty()) invalid("q is required");
    std::vector<std::pair<double, json::Value>> hits;
    for (const json::Value& f : s.data["files"].as_array()) {
      // The space keeps the title's last word and the text's first from running together into one
      // word.
      const double score = score_of(f.get_string("title") + " " + f.get_string("text"), q);
      // Hits need at least one matching word; a query of blanks passes the empty check above but
      // ends here with no hits.
      if (score <= 0) continue;
      json::Value hit = json::Value::object();
      hit.member("score") = score;
      hit.member("title") = f["title"];
      hit.member("file") = f["file"];
      hit.member("source") = f["source"];
      hit.member("snippet") = snippet_of(f.get_string("text"));
      hits.emplace_back(score, std::move(hit));
    }
    return one("hits", best(std::move(hits), limit));
  });

  r.get("/api/recall/meetings", [](Call& c, Store& s) {
    const std::string q = c.query("q");
    const long long limit = c.number("limit", 10, 1, 100);
    if (q.empty()) invalid("q is required");
    std::vector<std::pair<double, json::Value>> hits;
    for (const auto& [id, m] : s.data["meetings"].as_object()) {
      // Compared before scoring, so another user's meeting affects neither the hits nor the limit.
      if (m.get_string("owner") != c.user) continue;  // only the caller's own meetings
      const double score = score_of(m.get_string("title") + " " + m.get_string("transcript"), q);
      if (score <= 0) continue;
      json::Value hit = json::Value::object();
      hit.member("meeting") = id;
      hit.member("title") = m["title"];
      hit.member("started_at") = m["started_at"];
      hit.member("score") = score;
      // Taken from the start of the transcript, not from around the match; a hit may owe its score
      // to the title alone.
      hit.member("snippet") = snippet_of(m.get_string("transcript"));
      hits.emplace_back(score, std::move(hit));
    }
    return one("results", best(std::move(hits), limit));
  });
}

}  // namespace vantrel::sandbox
