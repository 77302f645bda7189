// libcurl, loaded on first use. Commands that never talk to the network (help, version, usage
// errors) then start without mapping libcurl and the thirty libraries it depends on.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The function pointers are written once inside api()'s call_once and only read afterwards.
// call_once makes those writes visible to every later caller.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_reset)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  void (*free)(void*);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  const char* (*multi_strerror)(CURLMcode);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multi_wakeup)(CURLM*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
};

// F is the function-pointer type of the slot. A missing symbol prints dlerror's text and exits
// with status 1, so no slot is ever left null for a later call.
template <class F>
void bind(void* lib, const char* name, F* slot) {
  void* sym = dlsym(lib, name);
  if (sym == nullptr) {
    std::fprintf(stderr, "zephctl: libcurl lacks %s: %s\n", name, dlerror());
    std::exit(1);
  }
  *slot = reinterpret_cast<F>(sym);
}

// A missing libcurl is a broken installation, as a missing library at start-up would be.
const CurlApi& api() {
  // The first forwarded call from any thread loads the library. Racing threads block in call_once
  // until that single load finishes.
  static CurlApi a;
  static std::once_flag once;
  std::call_once(once, [] {
    // RTLD_NOW resolves libcurl's own dependencies at load time, so a broken library fails here
    // rather than partway through a request. RTLD_LOCAL keeps its symbols out of the global scope,
    // so they are reached only through dlsym on this handle.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "zephctl: cannot load libcurl: %s\n", dlerror());
      std::exit(1);
    }
    bind(lib, "curl_global_init", &a.global_init);
    bind(lib, "curl_easy_init", &a.easy_init);
    bind(lib, "curl_easy_setopt", &a.easy_setopt);
    bind(lib, "curl_easy_perform", &a.easy_perform);
    bind(lib, "curl_easy_cleanup", &a.easy_cleanup);
    bind(lib, "curl_easy_getinfo", &a.easy_getinfo);
    bind(lib, "curl_easy_reset", &a.easy_reset);
    bind(lib, "curl_easy_strerror", &a.easy_strerror);
    bind(lib, "curl_slist_append", &a.slist_append);
    bind(lib, "curl_slist_free_all", &a.slist_free_all);
    bind(lib, "curl_free", &a.free);
    bind(lib, "curl_multi_init", &a.multi_init);
    bind(lib, "curl_multi_add_handle", &a.multi_add_handle);
    bind(lib, "curl_multi_remove_handle", &a.multi_remove_handle);
    bind(lib, "curl_multi_perform", &a.multi_perform);
    bind(lib, "curl_multi_cleanup", &a.multi_cleanup);
    bind(lib, "curl_multi_info_read", &a.multi_info_read);
    bind(lib, "curl_multi_strerror", &a.multi_strerror);
    bind(lib, "curl_multi_poll", &a.multi_poll);
    bind(lib, "curl_multi_wakeup", &a.multi_wakeup);
    bind(lib, "curl_url", &a.url);
    bind(lib, "curl_url_cleanup", &a.url_cleanup);
    bind(lib, "curl_url_set", &a.url_set);
    bind(lib, "curl_url_get", &a.url_get);
  });
  return a;
}

}  // namespace

// The two variadic entry points keep libcurl's declared signatures, whose last named parameter is
// an enum. clang flags va_start after a promoted type; these enums promote to int and are passed
// as int, so the variable arguments start where va_start expects them.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

// These extern "C" definitions carry libcurl's names and signatures, so the rest of the program
// links against them. Each one forwards through api(), which loads libcurl on first use.
CURLcode curl_global_init(long flags) { return api().global_init(flags); }
CURL* curl_easy_init(void) { return api().easy_init(); }

// The argument type follows from the option number, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  // Option numbers fall in type ranges. Below CURLOPTTYPE_OBJECTPOINT the argument is a long, so
  // CURLOPT_CONNECTTIMEOUT is read as a long. Object and function pointers lie below
  // CURLOPTTYPE_OFF_T, and from CURLOPTTYPE_BLOB on options are pointers again; both are read as
  // void*. The range in between holds curl_off_t, as with CURLOPT_POSTFIELDSIZE_LARGE. Reading the
  // single argument as its true type keeps the forwarded variadic call well formed.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = api().easy_setopt(h, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_OFF_T || option >= CURLOPTTYPE_BLOB) {
    rc = api().easy_setopt(h, option, va_arg(ap, void*));
  } else {
    rc = api().easy_setopt(h, option, va_arg(ap, curl_off_t));
  }
  va_end(ap);
  return rc;
}

CURLcode curl_easy_perform(CURL* h) { return api().easy_perform(h); }
void curl_easy_cleanup(CURL* h) { api().easy_cleanup(h); }

CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  // Every getinfo query takes a pointer to its result, so a single void* is read and forwarded
  // whatever the info type.
  CURLcode rc = api().easy_getinfo(h, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

void curl_easy_reset(CURL* h) { api().easy_reset(h); }
const char* curl_easy_strerror(CURLcode code) { return api().easy_strerror(code); }
curl_slist* curl_slist_append(curl_slist* list, const char* s) {
  return api().slist_append(list, s);
}
void curl_slist_free_all(curl_slist* list) { api().slist_free_all(list); }
// Memory that libcurl hands out, such as the parts returned by curl_url_get, goes back through
// libcurl's own curl_free.
void curl_free(void* p) { api().free(p); }
CURLM* curl_multi_init(void) { return api().multi_init(); }
CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) { return api().multi_add_handle(m, h); }
CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) { return api().multi_remove_handle(m, h); }
CURLMcode curl_multi_perform(CURLM* m, int* running) { return api().multi_perform(m, running); }
CURLMcode curl_multi_cleanup(CURLM* m) { return api().multi_cleanup(m); }
CURLMsg* curl_multi_info_read(CURLM* m, int* left) { return api().multi_info_read(m, left); }
const char* curl_multi_strerror(CURLMcode code) { return api().multi_strerror(code); }
CURLMcode curl_multi_poll(CURLM* m, curl_waitfd extra[], unsigned int n, int timeout_ms,
                          int* ret) {
  return api().multi_poll(m, extra, n, timeout_ms, ret);
}
CURLMcode curl_multi_wakeup(CURLM* m) { return api().multi_wakeup(m); }
CURLU* curl_url(void) { return api().url(); }
void curl_url_cleanup(CURLU* u) { api().url_cleanup(u); }
CURLUcode curl_url_set(CURLU* u, CURLUPart what, const char* part, unsigned int flags) {
  return api().url_set(u, what, part, flags);
}
CURLUcode curl_url_get(CURLU* u, CURLUPart what, char** part, unsigned int flags) {
  return api().url_get(u, what, part, flags);
}

}  // extern "C"
