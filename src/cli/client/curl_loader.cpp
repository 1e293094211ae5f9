// libcurl, loaded on first use.
//
// Linking libcurl directly makes the dynamic loader map it and its ~35 dependencies (TLS, SSH,
// LDAP, Kerberos, IDN...) before main() runs: about 10 ms of every start, paid also by the many
// commands that never make a request. Here the libcurl functions the HTTP client calls are
// defined as forwarders that open libcurl.so.4 the first time one of them is called. A new
// libcurl function used by the client needs a forwarder here (the link fails until it has one).
//
// Without libcurl at run time curl_global_init and curl_easy_init fail (the client reports it as
// a transport failure); the other functions are only reached through a handle from them.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include <dlfcn.h>

namespace {

void* library() {
  static void* handle = [] {
    void* h = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) h = ::dlopen("libcurl.so", RTLD_NOW | RTLD_LOCAL);
    return h;
  }();
  return handle;
}

// The real function `name` of libcurl, or nullptr when libcurl cannot be loaded.
template <class Fn>
Fn real(const char* name) {
  void* h = library();
  return h == nullptr ? nullptr : reinterpret_cast<Fn>(::dlsym(h, name));
}

#define CURL_REAL(name) static const auto fn = real<decltype(&::name)>(#name)

using AnyFunction = void (*)(void);

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  CURL_REAL(curl_global_init);
  return fn != nullptr ? fn(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  CURL_REAL(curl_easy_init);
  return fn != nullptr ? fn() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
  CURL_REAL(curl_easy_cleanup);
  if (fn != nullptr) fn(curl);
}

void curl_easy_reset(CURL* curl) {
  CURL_REAL(curl_easy_reset);
  if (fn != nullptr) fn(curl);
}

CURLcode curl_easy_perform(CURL* curl) {
  CURL_REAL(curl_easy_perform);
  return fn != nullptr ? fn(curl) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  CURL_REAL(curl_easy_strerror);
  return fn != nullptr ? fn(code) : "libcurl could not be loaded";
}

// The value's type follows from the option's number range (CURLOPTTYPE_*).
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  CURL_REAL(curl_easy_setopt);
  if (fn == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = fn(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = fn(curl, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = fn(curl, option, va_arg(ap, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = fn(curl, option, va_arg(ap, curl_off_t));
  } else {
    rc = fn(curl, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

// Every CURLINFO_* takes a pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  CURL_REAL(curl_easy_getinfo);
  if (fn == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  CURLcode rc = fn(curl, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

// nullptr also tells a caller (the doctor) that libcurl cannot be loaded.
curl_version_info_data* curl_version_info(CURLversion stamp) {
  CURL_REAL(curl_version_info);
  return fn != nullptr ? fn(stamp) : nullptr;
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  CURL_REAL(curl_slist_append);
  return fn != nullptr ? fn(list, data) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  CURL_REAL(curl_slist_free_all);
  if (fn != nullptr) fn(list);
}

CURLSH* curl_share_init(void) {
  CURL_REAL(curl_share_init);
  return fn != nullptr ? fn() : nullptr;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  CURL_REAL(curl_share_cleanup);
  return fn != nullptr ? fn(share) : CURLSHE_NOT_BUILT_IN;
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  CURL_REAL(curl_share_setopt);
  if (fn == nullptr) return CURLSHE_NOT_BUILT_IN;
  va_list ap;
  va_start(ap, option);
  CURLSHcode rc;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      rc = fn(share, option, va_arg(ap, int));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      rc = fn(share, option, va_arg(ap, AnyFunction));
      break;
    default:
      rc = fn(share, option, va_arg(ap, void*));
      break;
  }
  va_end(ap);
  return rc;
}

curl_mime* curl_mime_init(CURL* easy) {
  CURL_REAL(curl_mime_init);
  return fn != nullptr ? fn(easy) : nullptr;
}

void curl_mime_free(curl_mime* mime) {
  CURL_REAL(curl_mime_free);
  if (fn != nullptr) fn(mime);
}

curl_mimepart* curl_mime_addpart(curl_mime* mime) {
  CURL_REAL(curl_mime_addpart);
  return fn != nullptr ? fn(mime) : nullptr;
}

CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
  CURL_REAL(curl_mime_name);
  return fn != nullptr ? fn(part, name) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_filename(curl_mimepart* part, const char* filename) {
  CURL_REAL(curl_mime_filename);
  return fn != nullptr ? fn(part, filename) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_type(curl_mimepart* part, const char* mimetype) {
  CURL_REAL(curl_mime_type);
  return fn != nullptr ? fn(part, mimetype) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t datasize) {
  CURL_REAL(curl_mime_data);
  return fn != nullptr ? fn(part, data, datasize) : CURLE_FAILED_INIT;
}

}  // extern "C"
