/*
 * Turns text into parts of a URL and takes URLs apart again, for building requests and for writing
 * them to a log. The three encoders and loggable_url share one byte loop, encode(), and differ in
 * which bytes stay as they are and whether a blank becomes "+". loggable_url splits a URL, decodes
 * its query names, masks the values of names that match a fixed pattern and encodes the query
 * anew. url_origin reduces a URL to a form that can be compared as plain text. The functions keep
 * no state apart from the pattern, which is built on first use.
 */
#include "cli/client/url.h"

#include <cctype>
#include <regex>

#include "cli/client/session.h"

namespace vantrel::cli {

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

// Query parameter names whose values the request log masks.
const std::regex& secret_param() {
  // The anchors keep plain words from matching too much: "code" is masked but "postcode" is not,
  // and "token" is masked but "max_tokens" is not.
  static const std::regex SECRET_PARAM(
      "secret|password|passwd|signature|api[_-]?key|access[_-]?token|refresh[_-]?token"
      "|id[_-]?token|^token$|^code$|sig$",
      std::regex::icase | std::regex::optimize);
  return SECRET_PARAM;
}

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string encode(std::string_view s, std::string_view keep, bool plus_for_space) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Unsigned before the shift: with a signed char a byte from 0x80 up would be negative and
    // index HEX out of bounds. 0xE9 gives HEX[14] and HEX[9], so "%E9".
    auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || keep.find(ch) != std::string_view::npos) {
      out += ch;
    } else if (plus_for_space && ch == ' ') {
      out += '+';
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string percent_encode(std::string_view s, std::string_view keep) {
  return encode(s, keep, false);
}

std::string url_encode(std::string_view s) { return encode(s, "-._~", false); }

std::string form_encode(std::string_view s) { return encode(s, "-._~", true); }

std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: "%41" passes with 2 < 3, while "%4" fails and its "%"
    // is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    // A decoded "%2B" has already left through the continue above, so it stays a plus even when
    // plus_is_space is set.
    out += (plus_is_space && s[i] == '+') ? ' ' : s[i];
  }
  return out;
}

std::string q(std::string_view segment) {
  // "." and ".." are unreserved, yet as a whole segment they mean "this" and "the parent": left
  // as they are, a user-given id would name another endpoint.
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  return url_encode(segment);
}

std::string loggable_url(std::string_view url) {
  // scheme://authority/path?query#fragment, each part but the authority optional.
  std::string_view scheme, authority, rest = url;
  if (std::size_t sep = url.find("://"); sep != std::string_view::npos) {
    scheme = url.substr(0, sep + 3);
    rest = url.substr(sep + 3);
    std::size_t end = rest.find_first_of("/?#");
    authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last "@" ends the user info, so one inside a password goes too: "me:a@b@host" leaves
    // "host".
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
      authority.remove_prefix(at + 1);
  }
  std::string_view fragment;
  // The fragment is cut off before the query is looked for, since a "?" behind "#" belongs to the
  // fragment.
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash);
    rest = rest.substr(0, hash);
  }
  std::string_view path = rest, query;
  if (std::size_t qmark = rest.find('?'); qmark != std::string_view::npos) {
    path = rest.substr(0, qmark);
    query = rest.substr(qmark + 1);
  }
  std::string out = std::string(scheme) + std::string(authority) + std::string(path);
  std::string encoded;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string name = percent_decode(pair.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    // The name is tested after decoding, so an escaped spelling is caught too: "a=1&api%5Fkey=x&b"
    // becomes "a=1&api_key=***&b=". The mask survives the encoding below because "*" is among the
    // bytes kept.
    if (std::regex_search(name, secret_param())) value = "***";
    if (!encoded.empty()) encoded += '&';
    encoded += encode(name, "_.-~*,:/", true);
    encoded += '=';
    encoded += encode(value, "_.-~*,:/", true);
  }
  if (!encoded.empty()) out += "?" + encoded;
  return out + std::string(fragment);
}

std::string url_origin(std::string_view url) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return "";
  const std::string scheme = lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return "";
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
    rest = rest.substr(at + 1);
  std::string host = lower(rest);
  const std::string default_port = scheme == "http" ? ":80" : ":443";
  if (host.ends_with(default_port)) host.resize(host.size() - default_port.size());
  if (host.empty()) return "";
  return scheme + "://" + host;
}

}  // namespace vantrel::cli
