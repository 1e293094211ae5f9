#include "cli/client/http.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>

#include <curl/curl.h>

#include "cli/base/interrupt.h"
#include "cli/base/strings.h"
#include "cli/client/failure_kind.h"
#include "cli/client/url.h"

#ifndef ORVA_CLIENT_VERSION
#define ORVA_CLIENT_VERSION "0.0.0"
#endif

namespace vantrel::cli {

namespace {

constexpr const char* USER_AGENT = "orva/" ORVA_CLIENT_VERSION;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};
struct ShareDeleter {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using SharePtr = std::unique_ptr<CURLSH, ShareDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The state one transfer's callbacks share with the thread running it.
struct Transfer {
  CURL* easy = nullptr;
  HttpResponse response;
  const std::function<bool(std::string_view)>* on_line = nullptr;
  const std::function<void(std::string_view)>* on_chunk = nullptr;
  std::string pending;   // a partial line waiting for its line break
  bool stopped = false;  // on_line asked to end the transfer
  bool status_known = false;
  bool reserved = false;       // the body has been sized by its Content-Length
  bool lines_to_body = false;  // an error answer to a stream is collected whole instead
  std::exception_ptr failure;  // thrown by on_line; rethrown once curl has returned
  std::chrono::steady_clock::duration stall_limit{};
  std::chrono::steady_clock::time_point last_activity;
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;
  bool stalled = false;
  bool interrupted = false;
  const std::atomic<bool>* cancel = nullptr;
  bool cancelled = false;
  long header_status = 0;  // of the status line read last
  std::size_t max_body = DEFAULT_MAX_BODY;
  std::size_t max_stream = DEFAULT_MAX_BODY;  // the most bytes handed to on_chunk
  std::size_t handed = 0;
  std::size_t max_line = MAX_LINE;
  std::optional<std::string> too_large;  // why the answer was cut off
  std::size_t too_large_cap = 0;         // the cap it passed
};

std::string mib(std::size_t bytes) {
  if (bytes % (1 << 20) != 0) return std::to_string(bytes) + " bytes";
  return std::to_string(bytes >> 20) + " MiB";
}

// Keeps why the transfer ends: the answer passes `cap`.
void refuse_larger(Transfer& t, std::size_t cap) {
  t.too_large = "the answer is larger than " + mib(cap);
  t.too_large_cap = cap;
}

void refuse_long_line(Transfer& t) {
  t.too_large = "a streamed line is longer than " + mib(t.max_line);
  t.too_large_cap = t.max_line;
}

// Appends to the body unless it would pass the cap; false (and the reason kept) when it would.
bool take_body(Transfer& t, const char* data, std::size_t len) {
  if (t.response.body.size() + len > t.max_body) {
    refuse_larger(t, t.max_body);
    return false;
  }
  std::string& body = t.response.body;
  if (!t.reserved) {
    // Sized once by the Content-Length (the server's word, so never past the cap), so that a
    // large answer is not grown by doubling and copied each time.
    t.reserved = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0)
      body.reserve(std::min(static_cast<std::size_t>(length), t.max_body));
  }
  // Growth stops at the cap, so the buffer never holds twice what the cap allows.
  if (body.size() + len > body.capacity())
    body.reserve(std::min(std::max(body.size() + len, body.capacity() * 2), t.max_body));
  body.append(data, len);
  return true;
}

bool deliver_lines(Transfer& t) {
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = t.pending.find('\n', start);
    if (nl == std::string::npos) break;
    std::string_view line(t.pending.data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > t.max_line) {
      refuse_long_line(t);
      return false;
    }
    start = nl + 1;
    if (!(*t.on_line)(line)) {
      t.stopped = true;
      return false;
    }
  }
  t.pending.erase(0, start);
  if (t.pending.size() > t.max_line) {
    refuse_long_line(t);
    return false;
  }
  return true;
}

extern "C" size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * count;
  if (t.on_line == nullptr && t.on_chunk == nullptr) return take_body(t, data, len) ? len : 0;
  if (!t.status_known) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    t.lines_to_body = status >= 300;
    t.status_known = true;
  }
  if (t.lines_to_body) return take_body(t, data, len) ? len : 0;
  if (t.on_chunk != nullptr) {
    // Handed on, not kept: what the caller takes is still bounded, a file as much as memory.
    if (t.handed + len > t.max_stream) {
      refuse_larger(t, t.max_stream);
      return 0;
    }
    t.handed += len;
    try {
      (*t.on_chunk)(std::string_view(data, len));
      return len;
    } catch (...) {
      t.failure = std::current_exception();
      return 0;
    }
  }
  t.pending.append(data, len);
  try {
    return deliver_lines(t) ? len : 0;
  } catch (...) {
    t.failure = std::current_exception();
    return 0;
  }
}

// The status code of a status line ("HTTP/1.1 200 OK"), 0 when it has none.
long status_of(std::string_view status_line) {
  std::size_t at = status_line.find(' ');
  long status = 0;
  for (std::size_t i = at + 1; at != std::string_view::npos && i < status_line.size() && i < at + 4;
       ++i) {
    if (status_line[i] < '0' || status_line[i] > '9') return 0;
    status = status * 10 + (status_line[i] - '0');
  }
  return status;
}

extern "C" size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * count;
  std::string_view line(data, len);
  // A new status line (after a 100 Continue, say) starts a new set of headers.
  if (line.starts_with("HTTP/")) {
    t.response.headers.clear();
    t.response.status_line = std::string(trim(line));
    t.header_status = status_of(line);
    return len;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name(trim(line.substr(0, colon)));
  std::string value(trim(line.substr(colon + 1)));
  // A declared length beyond the cap ends the exchange before any of the body is taken. A body
  // handed on has a cap of its own; an error answer is kept whole, under the body cap.
  const std::size_t cap =
      t.on_chunk != nullptr && t.header_status < 300 ? t.max_stream : t.max_body;
  if (t.on_line == nullptr && iequals(name, "Content-Length") && value.size() < 20 &&
      !value.empty() && value.find_first_not_of("0123456789") == std::string::npos &&
      std::stoull(value) > cap) {
    refuse_larger(t, cap);
    return 0;
  }
  t.response.headers.emplace_back(std::move(name), std::move(value));
  return len;
}

// Called by curl at least once a second: watches for Ctrl-C and for a stalled exchange.
extern "C" int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<Transfer*>(user);
  if (interrupt_pending()) {
    t.interrupted = true;
    return 1;
  }
  if (t.cancel != nullptr && t.cancel->load()) {
    t.cancelled = true;
    return 1;
  }
  auto now = std::chrono::steady_clock::now();
  if (down != t.seen_down || up != t.seen_up) {
    t.seen_down = down;
    t.seen_up = up;
    t.last_activity = now;
    return 0;
  }
  if (t.stall_limit.count() > 0 && now - t.last_activity > t.stall_limit) {
    t.stalled = true;
    return 1;
  }
  return 0;
}

bool is_tls_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

std::string kind_of(CURLcode rc, long os_errno) {
  if (is_tls_failure(rc)) return "TLS failure";
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      if (os_errno == ECONNREFUSED) return "connection refused";
      if (os_errno == ETIMEDOUT) return "timed out";
      return "connection failed";
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "could not resolve host";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "could not resolve proxy";
    case CURLE_GOT_NOTHING:
      return "empty reply";
    case CURLE_SEND_ERROR:
      return "send failed";
    case CURLE_RECV_ERROR:
      return "receive failed";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "invalid URL";
    case CURLE_PARTIAL_FILE:
      return "incomplete answer";
    case CURLE_WEIRD_SERVER_REPLY:
      return "bad answer";
    case CURLE_OUT_OF_MEMORY:
      return "out of memory";
    default:
      return "transfer failed";
  }
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

// Refuses a header that would not stay one header line of the request.
void check_header(std::string_view name, std::string_view value) {
  if (!valid_header_name(name))
    throw UnsafeRequest("refusing to send a header named '" + std::string(name) +
                        "': a header name is letters, digits and !#$%&'*+-.^_`|~ only");
  if (!valid_header_value(value))
    throw UnsafeRequest("refusing to send the header '" + std::string(name) +
                        "': its value holds a carriage return, line feed or NUL");
}

void append_header(SlistPtr& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) throw TransportError("out of memory", "cannot build the request headers");
  (void)list.release();
  list.reset(next);
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return "";
}

struct HttpClient::Impl {
  std::string base_url;
  double timeout = 0;
  std::size_t max_body = DEFAULT_MAX_BODY;

  mutable std::mutex mu;  // guards headers and hooks
  Headers headers;
  std::vector<RequestHook> request_hooks;
  std::vector<ResponseHook> response_hooks;

  // Cookies (and resolved names) shared by every transfer of this client.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  SharePtr share;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[data].unlock();
  }

  // Idle easy handles, each keeping its open connections, so that the next request on any
  // thread reuses one instead of connecting (and shaking hands) again. libcurl does not
  // support one connection cache shared by concurrent threads, so each handle keeps its own
  // and serves one transfer at a time. Handles are not curl_easy_reset (that leaks the cookie
  // engine's file list): every transfer sets its per-call options again, see perform().
  std::mutex pool_mu;
  std::vector<EasyPtr> idle;
  static constexpr std::size_t MAX_IDLE = 8;

  // A handle for a request to the instance (from the pool, with the cookie store), or, for
  // another origin, a handle of its own that never sees the cookies and is not kept.
  EasyPtr take_handle(bool own_origin) {
    if (own_origin) {
      std::lock_guard<std::mutex> g(pool_mu);
      if (!idle.empty()) {
        EasyPtr e = std::move(idle.back());
        idle.pop_back();
        return e;
      }
    }
    EasyPtr e(curl_easy_init());
    if (!e) throw TransportError("out of memory", "cannot start a transfer");
    if (own_origin) {
      curl_easy_setopt(e.get(), CURLOPT_SHARE, share.get());
      curl_easy_setopt(e.get(), CURLOPT_COOKIEFILE, "");  // the cookie engine, in memory only
    }
    return e;
  }

  // Back to the pool after a transfer that ended cleanly; pointers into that transfer's
  // state are cleared first, since the handle outlives it.
  void give_back(EasyPtr e) {
    CURL* c = e.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    std::lock_guard<std::mutex> g(pool_mu);
    if (idle.size() < MAX_IDLE) idle.push_back(std::move(e));
  }

  HttpResponse perform(const HttpRequest& req, const std::string& url,
                       const std::function<bool(std::string_view)>* on_line,
                       const std::function<void(std::string_view)>* on_chunk = nullptr);
};

HttpClient::HttpClient(std::string base_url, double timeout_seconds)
    : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->base_url = without_trailing_slashes(base_url);
  impl_->timeout = timeout_seconds;
  impl_->share.reset(curl_share_init());
  if (!impl_->share) throw TransportError("out of memory", "cannot make the cookie store");
  curl_share_setopt(impl_->share.get(), CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl_->share.get(), CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(impl_->share.get(), CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(impl_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

HttpClient::~HttpClient() = default;

const std::string& HttpClient::base_url() const { return impl_->base_url; }

void HttpClient::set_header(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> g(impl_->mu);
  for (auto& [k, v] : impl_->headers) {
    if (iequals(k, name)) {
      v = value;
      return;
    }
  }
  impl_->headers.emplace_back(name, value);
}

bool HttpClient::has_header(std::string_view name) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  for (const auto& [k, v] : impl_->headers)
    if (iequals(k, name)) return true;
  return false;
}

void HttpClient::set_max_body(std::size_t bytes) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->max_body = bytes;
}

void HttpClient::on_request(RequestHook hook) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->request_hooks.push_back(std::move(hook));
}

void HttpClient::on_response(ResponseHook hook) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->response_hooks.push_back(std::move(hook));
}

std::string HttpClient::url_of(const HttpRequest& req) const {
  const bool absolute = req.path.starts_with("http://") || req.path.starts_with("https://");
  std::string url = absolute ? req.path : impl_->base_url + req.path;
  char sep = req.path.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [k, v] : req.query) {
    url += sep;
    url += url_encode(k);
    url += '=';
    url += url_encode(v);
    sep = '&';
  }
  return url;
}

HttpResponse HttpClient::send(const HttpRequest& req) {
  return impl_->perform(req, url_of(req), nullptr);
}

HttpResponse HttpClient::stream(const HttpRequest& req,
                                const std::function<bool(std::string_view line)>& on_line) {
  return impl_->perform(req, url_of(req), &on_line);
}

HttpResponse HttpClient::stream_body(const HttpRequest& req,
                                     const std::function<void(std::string_view chunk)>& on_chunk) {
  return impl_->perform(req, url_of(req), nullptr, &on_chunk);
}

HttpResponse HttpClient::Impl::perform(const HttpRequest& req, const std::string& url,
                                       const std::function<bool(std::string_view)>* on_line,
                                       const std::function<void(std::string_view)>* on_chunk) {
  Headers defaults;
  std::vector<RequestHook> req_hooks;
  std::vector<ResponseHook> resp_hooks;
  std::size_t body_cap;
  std::size_t client_cap;
  {
    std::lock_guard<std::mutex> g(mu);
    defaults = headers;
    req_hooks = request_hooks;
    resp_hooks = response_hooks;
    client_cap = max_body;
    body_cap = req.max_body > 0 ? req.max_body : max_body;
  }
  // The credential and the cookies belong to the instance: another origin gets neither.
  const bool own_origin = same_origin(url, base_url);
  if (!own_origin) {
    std::erase_if(defaults, [](const auto& h) {
      return iequals(h.first, "Authorization") || iequals(h.first, "Cookie");
    });
  }

  if (!valid_header_name(req.method))
    throw UnsafeRequest("refusing to send the method '" + req.method + "': not an HTTP token");
  for (const auto& [k, v] : defaults) check_header(k, v);
  for (const auto& [k, v] : req.headers) check_header(k, v);
  check_header("Content-Type", req.content_type);
  for (const auto& part : req.multipart) check_header("Content-Type", part.content_type);

  EasyPtr easy = take_handle(own_origin);
  CURL* c = easy.get();
  // A pooled handle still holds the previous request's method and body settings.
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
  Transfer t;
  t.easy = c;
  t.on_line = on_line;
  t.on_chunk = on_chunk;
  t.max_body = body_cap;
  t.cancel = req.cancel;
  if (on_chunk != nullptr) {
    t.max_stream = body_cap;
    t.max_body = std::min(body_cap, client_cap);
  }
  if (req.max_line > 0) t.max_line = req.max_line;
  const double stall = req.stall_timeout > 0 ? req.stall_timeout : timeout;
  const double connect = req.connect_timeout > 0 ? req.connect_timeout : timeout;
  if (stall > 0)
    t.stall_limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(stall));

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The path goes out as built: libcurl would otherwise fold "/./" and "/../" into another path.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_USERAGENT, USER_AGENT);
  if (connect > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(connect * 1000.0)));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  SlistPtr header_list;
  for (const auto& [k, v] : defaults) {
    bool overridden = false;
    for (const auto& [rk, rv] : req.headers) overridden = overridden || iequals(rk, k);
    if (!overridden) append_header(header_list, k + ": " + v);
  }
  for (const auto& [k, v] : req.headers) append_header(header_list, k + ": " + v);
  // No "100-continue" round trip before a larger body.
  append_header(header_list, "Expect:");

  MimePtr mime;
  if (!req.multipart.empty()) {
    mime.reset(curl_mime_init(c));
    for (const auto& part : req.multipart) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      curl_mime_data(p, part.data.data(), part.data.size());
      if (!part.filename.empty()) curl_mime_filename(p, part.filename.c_str());
      if (!part.content_type.empty()) curl_mime_type(p, part.content_type.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.body || req.method == "POST") {
    static const char EMPTY[] = "";
    const char* data = req.body ? req.body->data() : EMPTY;
    curl_off_t size = req.body ? static_cast<curl_off_t>(req.body->size()) : 0;
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, size);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, data);
    if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    // curl would otherwise claim a form body.
    append_header(header_list,
                  req.content_type.empty() ? "Content-Type:" : "Content-Type: " + req.content_type);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());

  for (const auto& hook : req_hooks) hook(req, url);
  const auto start = std::chrono::steady_clock::now();
  t.last_activity = start;
  CURLcode rc = curl_easy_perform(c);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  long os_errno = 0;
  curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
  // A multipart body is bound to its handle, and a transfer that failed or was cut short may
  // leave its connection in any state: those handles are not reused.
  if (rc == CURLE_OK && !mime && own_origin) give_back(std::move(easy));
  easy.reset();

  if (t.failure) std::rethrow_exception(t.failure);
  if (t.too_large) throw ResponseTooLarge(*t.too_large, t.too_large_cap);
  if (t.interrupted) {
    check_interrupt();
    throw Interrupted();
  }
  if (t.cancelled) throw TransportError("cancelled", "the request was cancelled");
  if (t.stalled)
    throw TransportError("timed out", "nothing received for " + seconds_text(stall) + " s");
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.stopped)) {
    const std::string kind = kind_of(rc, os_errno);
    std::string message = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    throw TransportError(kind, transport_message(kind, std::move(message), curl_easy_strerror(rc)));
  }
  if (on_line != nullptr && !t.stopped && !t.lines_to_body && !t.pending.empty()) {
    std::string_view last(t.pending);
    if (last.back() == '\r') last.remove_suffix(1);
    (*on_line)(last);
  }
  for (const auto& hook : resp_hooks) hook(req, url, t.response, elapsed);
  return std::move(t.response);
}

std::unique_ptr<HttpClient> make_client(const std::string& base_url, double timeout_seconds) {
  return std::make_unique<HttpClient>(base_url, timeout_seconds);
}

bool valid_header_name(std::string_view name) {
  constexpr std::string_view SYMBOLS = "!#$%&'*+-.^_`|~";
  if (name.empty()) return false;
  for (char c : name) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && SYMBOLS.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool valid_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool same_origin(std::string_view a, std::string_view b) {
  const std::string x = url_origin(a);
  return !x.empty() && x == url_origin(b);
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += form_encode(k);
    out += '=';
    out += form_encode(v);
  }
  return out;
}

}  // namespace vantrel::cli
