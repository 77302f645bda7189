// libcurl exchange with the daemon: Unix socket or TCP, TLS settings of a Docker client, the
// answer head and body handed over as they arrive.
#include "docker/exchange.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "api/trace.h"
#include "base/answer_limit.h"

namespace zeph::docker {
namespace {

// Applied only to endpoints without TLS; see the else branch in StartExchange.
constexpr long kConnectTimeoutSeconds = 32;
// Longest single wait in Drive, so the call's context is rechecked at least this often.
constexpr auto kPollStep = std::chrono::milliseconds(50);
// Only ECDHE key exchange with AES-GCM, used together with the TLS 1.2 minimum set in
// StartExchange.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";

// Adds the CA certificates to the store that libcurl filled with the system's trust roots.
CURLcode AddTrustRoots(CURL*, void* ssl_ctx, void* user) {
  // `user` is endpoint_.tls.get(), set as the SSL context data. A failed add, such as a duplicate
  // certificate, is ignored, and the handshake always goes on.
  auto* tls = static_cast<const TlsFiles*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const auto& cert : tls->ca) X509_STORE_add_cert(store, cert.get());
  return CURLE_OK;
}

// Frees the whole header list. ~Impl's body cleans up the easy handle before members are
// destroyed, so the list outlives every use libcurl makes of it.
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

struct Exchange::Impl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // libcurl writes transfer error text here; it must live as long as the easy handle.
  char errbuf[CURL_ERROR_SIZE] = {0};
  int pending_status = 0;  // of the status line being read
  std::string status_text;
  bool head_done = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::string multi_error;
  std::string body;  // arrived and not yet read
  api::Header header;
  AnswerBudget budget;  // counts the whole body, read or not

  // The easy handle is detached from the multi handle before either one is cleaned up.
  ~Impl() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  // Called once per head line. Example: "HTTP/1.1 404 Not Found" gives status_text "404 Not Found"
  // and, through atoi, status 404. A new status line clears the fields read so far, so only the
  // last head's fields remain.
  static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* im = static_cast<Impl*>(user);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      im->header = api::Header();
      size_t sp = line.find(' ');
      im->status_text = sp == std::string_view::npos ? "" : std::string(line.substr(sp + 1));
      im->pending_status = std::atoi(im->status_text.c_str());
    } else if (line.empty()) {
      // The blank line of a 1xx head does not end the wait; the final head's blank line does.
      if (im->pending_status >= 200) im->head_done = true;  // 1xx heads are passed over
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      im->header.Add(line.substr(0, colon), std::string(value));
    }
    return size * n;
  }

  // Returning a count other than size * n makes libcurl abort the transfer with a write error.
  // Read then tells an exceeded budget apart from other failures.
  static size_t OnBody(char* data, size_t size, size_t n, void* user) {
    auto* im = static_cast<Impl*>(user);
    if (!im->budget.Take(size * n)) return 0;  // the exchange ends with a write error
    try {
      im->body.append(data, size * n);
    } catch (const std::exception&) {
      return 0;  // out of memory: the exchange ends with a write error
    }
    return size * n;
  }
};

// The endpoint is kept by reference, so it must outlive the Exchange.
Exchange::Exchange(const Client::Endpoint& endpoint, const CallContext& ctx)
    : endpoint_(endpoint), ctx_(ctx), impl_(std::make_unique<Impl>()) {}

Exchange::~Exchange() = default;

Error Exchange::Start(const ExchangeRequest& req) {
  auto started = std::chrono::steady_clock::now();
  Error err = StartExchange(req);
  if (api::traceEnabled()) {
    api::TracedExchange x{.method = req.method,
                          .url = req.url,
                          .status = err ? 0 : status_,
                          .took = std::chrono::steady_clock::now() - started,
                          .request_headers = &req.header.Items(),
                          .answer_headers = err ? nullptr : &header_.Items()};
    const std::string why = ErrorText(err);
    x.failure = why;
    api::traceExchange(x);
  }
  return err;
}

Error Exchange::StartExchange(const ExchangeRequest& req) {
  // An unusable endpoint fails before any handle is created.
  if (endpoint_.unusable) return endpoint_.unusable;
  // A context already ended is reported like a failed connection; a deadline text maps to
  // kCannotConnect in ConnectError.
  if (Error err = ctx_.Err()) return ConnectError(CURLE_OK, ErrorText(err));
  static std::once_flag once;
  // Global libcurl setup runs once per process, even when several threads start exchanges at once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Impl& im = *impl_;
  uint64_t max_answer = 0;
  if (Error err = MaxAnswerBytes(&max_answer)) return err;
  // Each exchange gets a fresh budget, so no earlier answer counts against this one.
  im.budget = AnswerBudget(max_answer);
  im.multi = curl_multi_init();
  im.easy = curl_easy_init();
  // If only one handle was created, ~Impl still releases it.
  if (!im.multi || !im.easy) return Errorf("cannot create an HTTP handle");
  CURL* e = im.easy;

  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  // "Name;" is how libcurl sends a header with an empty value.
  for (const auto& [name, value] : req.header.Items()) {
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!endpoint_.host_header.empty()) add("Host: " + endpoint_.host_header);
  // An empty "Name:" drops libcurl's default for that header. Accept is not sent, Expect stops the
  // 100-continue wait, and the form Content-Type libcurl would add for a body is dropped unless
  // the caller set one.
  add("Accept:");
  add("Expect:");
  if (!req.header.Has("Content-Type")) add("Content-Type:");
  im.headers.reset(list);

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // The path is sent as built, without dot-segment squashing.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  // No signals are used for timeouts, which keeps libcurl usable from several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, im.errbuf);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &im);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &im);
  // Over a Unix socket the URL only supplies the path and Host. The empty proxy disables proxies
  // set in the environment.
  if (!endpoint_.socket_path.empty()) {
    curl_easy_setopt(e, CURLOPT_UNIX_SOCKET_PATH, endpoint_.socket_path.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  }
  if (endpoint_.tls) {
    // A TLS daemon is reached directly, with the connect limit of libcurl itself.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_SSL_CIPHER_LIST, kTls12Suites);
    curl_easy_setopt(e, CURLOPT_SSLCERT, endpoint_.tls->cert_file.c_str());
    curl_easy_setopt(e, CURLOPT_SSLKEY, endpoint_.tls->key_file.c_str());
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &AddTrustRoots);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, endpoint_.tls.get());
  } else {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  }
  // The size is set before COPYPOSTFIELDS so that exactly that many bytes are copied. Because of
  // the copy, req.body need not outlive the call. Post fields imply POST, so any other method is
  // named explicitly.
  if (!req.body.empty()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, req.body.data());
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.empty_body) {
    // Static, because CURLOPT_POSTFIELDS does not copy and the pointer must stay valid for the
    // whole transfer.
    static const char kEmpty[] = "";
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, kEmpty);
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_multi_add_handle(im.multi, e);

  // Drive fails only when the context ends, which is reported as a connection failure.
  if (Error err = Drive(true)) return ConnectError(CURLE_OK, ErrorText(err));
  // The transfer ended without a final head. A multi-handle error wins, then libcurl's error text,
  // then the result's generic text. A clean end with no head is treated as CURLE_GOT_NOTHING.
  if (!im.head_done) {
    if (!im.multi_error.empty()) return ConnectError(CURLE_OK, im.multi_error);
    std::string text = im.errbuf[0] ? im.errbuf : curl_easy_strerror(im.result);
    return ConnectError(im.result == CURLE_OK ? CURLE_GOT_NOTHING : im.result, text);
  }
  // Part of the body may already be buffered in im.body; Read returns it first.
  status_ = im.pending_status;
  status_text_ = im.status_text;
  header_ = im.header;
  return nullptr;
}

// Runs the transfer until the head is there (want_head) or more body has arrived, or the
// exchange ended; answers the context's error when it ended first.
Error Exchange::Drive(bool want_head) {
  Impl& im = *impl_;
  for (;;) {
    // Checked on every round, so an ended context stops the exchange even while data keeps
    // arriving.
    if (Error err = ctx_.Err()) return err;
    int running = 0;
    CURLMcode mc = curl_multi_perform(im.multi, &running);
    if (mc != CURLM_OK) {
      im.multi_error = curl_multi_strerror(mc);
      im.finished = true;
    }
    int queued = 0;
    // Drains every queued message, so a finished transfer is seen in the same round.
    while (CURLMsg* msg = curl_multi_info_read(im.multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        im.result = msg->data.result;
        im.finished = true;
      }
    }
    if (im.finished || (want_head ? im.head_done : !im.body.empty())) return nullptr;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kPollStep);
    if (ctx_.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *ctx_.deadline - std::chrono::steady_clock::now());
      // One extra millisecond keeps the truncation from waking just before the deadline. Example:
      // 20.4 ms left truncates to 20, so the wait is 21 ms. A deadline already passed clamps to 0,
      // and the next round's context check returns.
      wait = std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0), wait);
    }
    // Returns early when a socket has activity, so the wait is only an upper bound.
    curl_multi_poll(im.multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
}

Error Exchange::ConnectError(int code, const std::string& text) const {
  // A deadline or a refused connection both give the fixed "cannot connect" message.
  if (text == kDeadlineExceeded || code == CURLE_COULDNT_CONNECT) return Errorf(kCannotConnect);
  // An alert from the daemon about our certificate (its own is checked on this side).
  bool refused_cert = contains(text, "alert") && (contains(text, "certificate") ||
                                                  contains(text, "unknown ca"));
  if (endpoint_.tls && refused_cert) {
    return Errorf(
        "The server probably has client authentication (--tlsverify) enabled. Please check your "
        "TLS client certification settings: " + text);
  }
  // A plain HTTP request to a TLS port gets a reply libcurl cannot parse, hence the hint.
  if (!endpoint_.tls &&
      (code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_UNSUPPORTED_PROTOCOL)) {
    return Errorf(text + ".\n* Are you trying to connect to a TLS-enabled daemon without TLS?");
  }
  return Errorf("An error occurred trying to connect: " + text);
}

// Drives the transfer only when nothing is buffered, then hands over everything buffered at once.
// Failures are reported only after the buffered body has been read. eof is set only after a clean
// end.
Error Exchange::Read(std::string* out, bool* eof) {
  *eof = false;
  Impl& im = *impl_;
  if (im.body.empty() && !im.finished) {
    if (Error err = Drive(false)) return err;
  }
  if (!im.body.empty()) {
    out->append(im.body);
    im.body.clear();
    return nullptr;
  }
  if (!im.multi_error.empty()) return Errorf(im.multi_error);
  // Checked before the libcurl result, because a budget overrun shows up there only as a write
  // error.
  if (im.budget.Exceeded()) return AnswerTooLarge(im.budget.Limit());
  if (im.result != CURLE_OK) {
    return Errorf(im.errbuf[0] ? im.errbuf : curl_easy_strerror(im.result));
  }
  *eof = true;
  return nullptr;
}

// Appends to `out`; on failure `out` keeps the bytes read before the error.
Error Exchange::ReadAll(std::string* out) {
  for (bool eof = false; !eof;) {
    if (Error err = Read(out, &eof)) return err;
  }
  return nullptr;
}

}  // namespace zeph::docker
