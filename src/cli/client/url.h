// Percent-encoding for URLs and form bodies (RFC 3986 unreserved characters kept).
#pragma once

#include <string>
#include <string_view>

namespace vantrel::cli {

// Every byte but ASCII letters, digits and those in `keep` as %XX (upper-case hex).
std::string percent_encode(std::string_view s, std::string_view keep);
// percent_encode keeping "-._~": a query name or value, a path segment.
std::string url_encode(std::string_view s);
// application/x-www-form-urlencoded: as url_encode, but a blank becomes "+".
std::string form_encode(std::string_view s);
// %XX escapes decoded (a malformed escape is kept as written); with `plus_is_space`, "+" is
// a blank, as in a query string or a form body.
std::string percent_decode(std::string_view s, bool plus_is_space);

// The origin of an absolute URL: "scheme://host[:port]", scheme and host lower-cased, user
// info dropped, the scheme's default port (80 for http, 443 for https) left out. "" when `url`
// is not an absolute http(s) URL.
std::string url_origin(std::string_view url);

}  // namespace vantrel::cli
