// libcurl transport: a multi handle drives each exchange so that the context is checked while
// the exchange waits, and its connection cache keeps connections between exchanges.
#include "api/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

#include "api/url.h"
#include "base/answer_limit.h"
#include "base/huge_pages.h"

namespace zeph::api {

struct CurlTransport::Handle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  ~Handle() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kPollMillis = 100;
constexpr int64_t kMaxReserve = int64_t{1} << 30;
constexpr long kReadBuffer = 512L << 10;
constexpr size_t kMaxPrefault = size_t{256} << 20;

// Hosts never reached through a proxy: those of no_proxy/NO_PROXY, and always the loopback ones.
const char* NoProxyList() {
  static const std::string list = [] {
    std::string loopback = "localhost,127.0.0.1,::1";
    const char* env = std::getenv("no_proxy");
    if (!env || !*env) env = std::getenv("NO_PROXY");
    if (!env || !*env) return loopback;
    if (std::string(env) == "*") return std::string("*");
    return std::string(env) + "," + loopback;
  }();
  return list.c_str();
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks fill while the answer arrives.
struct Exchange {
  const Context* ctx = nullptr;
  Response* resp = nullptr;
  const Request* req = nullptr;
  CURL* easy = nullptr;
  size_t announced = 0;
  int watch = -1;  // whether the body goes to req->watch_body: unknown (-1), no (0), yes (1)
  AnswerBudget budget;
};

size_t OnHeader(char* data, size_t size, size_t nitems, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * nitems;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line (after an interim answer such as 100 Continue) starts a new header set.
    ex->resp->header = Header();
    ex->resp->content_length = -1;
    ex->watch = -1;
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  ex->resp->header.Add(name, std::string(value));
  return n;
}

size_t OnBody(char* data, size_t size, size_t nmemb, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string& body = ex->resp->body;
  if (ex->watch < 0) {
    long status = 0;
    curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
    ex->watch = ex->req->watch_body && status / 100 == 2 ? 1 : 0;
    int64_t announced = 0;
    std::string cl = ex->resp->header.Get("Content-Length");
    std::from_chars(cl.data(), cl.data() + cl.size(), announced);
    ex->announced = announced > 0 ? static_cast<size_t>(announced) : 0;
    if (!ex->budget.Announced(ex->announced)) return 0;
    // A body that is held whole gets room for all of it at once; one that its watcher consumes
    // as it comes does not.
    if (announced > 0 && !(ex->watch > 0 && ex->req->watch_drops_body)) {
      try {
        body.reserve(static_cast<size_t>(std::min(announced, kMaxReserve)));
      } catch (const std::exception&) {
        // No room at once: the body grows as it arrives.
      }
      adviseHugePages(&body);
      // Only what a sane answer holds is faulted in ahead: the length is the server's claim.
      prefaultInBackground(body.data(), std::min(body.capacity(), kMaxPrefault));
    }
  }
  // Counted as it arrives, also what a watcher drops: an endless answer ends here.
  if (!ex->budget.Take(size * nmemb)) return 0;
  try {
    body.append(data, size * nmemb);
    if (ex->watch > 0) {
      size_t done = std::min(ex->req->watch_body(body, ex->announced), body.size());
      body.erase(0, done);
    }
  } catch (const std::exception&) {
    return 0;  // out of memory: curl ends the exchange with a write error
  }
  return size * nmemb;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->ctx->Done() ? 1 : 0;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The announced length of an answer: none for 1xx, 204 and 304; else Content-Length, or -1.
int64_t AnnouncedLength(const Response& resp) {
  if (resp.status / 100 == 1 || resp.status == 204 || resp.status == 304) return 0;
  if (resp.header.Has("Transfer-Encoding")) return -1;
  std::string cl = resp.header.Get("Content-Length");
  int64_t n = -1;
  auto [ptr, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), n);
  return ec == std::errc() && ptr == cl.data() + cl.size() && n >= 0 ? n : -1;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Error AppendHeader(Slist* list, const std::string& line) {
  curl_slist* next = curl_slist_append(list->get(), line.c_str());
  if (!next) return Errorf("out of memory");
  list->release();
  list->reset(next);
  return nullptr;
}

// The header lines curl sends: ours, the signed Host, and blanks that stop curl from adding
// Accept, Expect or a default Content-Type of its own.
Error BuildHeaderList(const Request& req, const UrlParts& url, Slist* out) {
  Slist list;
  for (const auto& [name, value] : req.header.Items()) {
    if (HasLineBreak(name) || HasLineBreak(value) || name.find(':') != std::string::npos) {
      return Errorf("net/http: invalid header field for \"" + name + "\"");
    }
    if (name == "Content-Length" || name == "Transfer-Encoding") continue;
    if (Error err = AppendHeader(&list, value.empty() ? name + ";" : name + ": " + value)) {
      return err;
    }
  }
  for (const char* name : {"Host", "Accept", "Expect", "Content-Type"}) {
    if (req.header.Has(name)) continue;
    std::string line = std::string(name) + ":";
    if (line == "Host:") line += " " + url.HostPort();
    if (Error err = AppendHeader(&list, line)) return err;
  }
  *out = std::move(list);
  return nullptr;
}

void SetMethodAndBody(CURL* e, const Request& req) {
  const std::string& m = req.method;
  bool implied_empty = !req.body && (m == "POST" || m == "PUT" || m == "PATCH");
  if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.body || implied_empty) {
    // curl reads the bytes in place while the exchange runs: point into the request itself.
    static const char kEmpty[] = "";
    const char* data = req.body ? req.body->data() : kEmpty;
    size_t size = req.body ? req.body->size() : 0;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, data);
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (m != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
}

// Drives the transfer until it ends or the context is done; returns false when cancelled.
bool Drive(CURLM* m, const Context& ctx, CURLcode* result, std::string* multi_error) {
  int running = 0;
  for (;;) {
    CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) {
      *multi_error = curl_multi_strerror(mc);
      return true;
    }
    if (running == 0) break;
    if (ctx.Done()) return false;
    curl_multi_poll(m, nullptr, 0, kPollMillis, nullptr);
  }
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
    if (msg->msg == CURLMSG_DONE) *result = msg->data.result;
  }
  return true;
}

}  // namespace

CurlTransport::CurlTransport() { GlobalInit(); }

CurlTransport::~CurlTransport() { CloseIdleConnections(); }

CurlTransport::Handle* CurlTransport::Acquire() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      Handle* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  auto h = std::make_unique<Handle>();
  h->multi = curl_multi_init();
  h->easy = curl_easy_init();
  if (!h->multi || !h->easy) return nullptr;
  return h.release();
}

void CurlTransport::Give(Handle* h) {
  std::lock_guard<std::mutex> lock(mu_);
  idle_.push_back(h);
}

void CurlTransport::CloseIdleConnections() {
  std::vector<Handle*> idle;
  {
    std::lock_guard<std::mutex> lock(mu_);
    idle.swap(idle_);
  }
  for (Handle* h : idle) delete h;
}

Error CurlTransport::RoundTrip(const Context& ctx, const Request& req, Response* out) {
  if (ctx.Done()) return Errorf(kContextCanceled);
  UrlParts url;
  if (Error err = ParseUrl(req.url, &url)) return err;
  if (req.body && req.content_length >= 0 &&
      static_cast<size_t>(req.content_length) != req.body->size()) {
    return Errorf("http: ContentLength=" + std::to_string(req.content_length) +
                  " with Body length " + std::to_string(req.body->size()));
  }
  uint64_t max_answer = 0;
  if (Error err = MaxAnswerBytes(&max_answer)) return err;
  Slist headers;
  if (Error err = BuildHeaderList(req, url, &headers)) return err;

  Handle* h = Acquire();
  if (!h) return Errorf("cannot create an HTTP handle");
  CURL* e = h->easy;
  Response resp;
  Exchange ex{&ctx, &resp, &req, e, 0, -1, AnswerBudget(max_answer)};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_reset(e);
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(e, CURLOPT_NOPROXY, NoProxyList());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
  // Large answers arrive in few, large reads rather than thousands of 16 KiB ones.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReadBuffer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &ex);
  SetMethodAndBody(e, req);

  curl_multi_add_handle(h->multi, e);
  CURLcode result = CURLE_OK;
  std::string multi_error;
  bool finished = Drive(h->multi, ctx, &result, &multi_error);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(h->multi, e);
  Give(h);

  if (!finished || (result == CURLE_ABORTED_BY_CALLBACK && ctx.Done())) {
    return Errorf(kContextCanceled);
  }
  if (!multi_error.empty()) return Errorf(multi_error);
  if (ex.budget.Exceeded()) return AnswerTooLarge(ex.budget.Limit());
  if (result != CURLE_OK) return Errorf(errbuf[0] ? errbuf : curl_easy_strerror(result));
  resp.status = static_cast<int>(status);
  resp.content_length = AnnouncedLength(resp);
  resp.url = req.url;
  *out = std::move(resp);
  return nullptr;
}

}  // namespace zeph::api
