// The call layer over the libcurl transport.
#include "api/rpc_client.h"

#include <algorithm>
#include <cctype>

#include "api/trace.h"
#include "base/json_text.h"

namespace zeph::api::rpc {

// Sent by Do only on requests that carry no User-Agent of their own. The tests expect exactly 24
// characters ending in " vorta/rpc package", so changing the text breaks them.
std::string UserAgent = "cpp-20 vorta/rpc package";

namespace {

// Counts redirects that are followed, not requests. Send refuses the redirect that arrives when
// hops already equals this, so a loop sends 11 requests (the first plus 10 hops) and then fails.
constexpr int kMaxRedirects = 10;

// The characters allowed in an HTTP method token. A space, a control character or a non-ASCII byte
// fails, so "G T" is rejected by NewRequest.
bool IsTokenChar(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// "Post", "Get": how the method opens a transport error text.
std::string Op(const std::string& method) {
  // Lowercases every letter and then capitalises the first. "DELETE" gives "Delete" and "post"
  // gives "Post"; an empty method stays empty.
  std::string op = method;
  std::transform(op.begin(), op.end(), op.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!op.empty()) op[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(op[0])));
  return op;
}

Error UrlError(const Request& req, const Error& cause) {
  // A cancellation passes through unwrapped, so callers can still compare it to plain "context
  // canceled". Any other error is prefixed with the current hop's method and URL.
  if (ErrorText(cause) == kContextCanceled) return cause;
  return Errorf(Op(req.method) + " \"" + req.url + "\": " + ErrorText(cause));
}

// Only these statuses are followed. 300, 304 and any other 3xx are handed back as the answer.
bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Turns `req` into the next hop of a redirect answered with `status`.
void FollowRedirect(int status, std::string next_url, Request* req) {
  // 301/302 switch everything but GET and HEAD to GET, 303 switches everything but HEAD, and
  // 307/308 switch nothing. Example: POST answered by 302 becomes a bodiless GET, while PUT
  // answered by 307 keeps its method and body.
  bool to_get = (status == 301 || status == 302) ? (req->method != "GET" && req->method != "HEAD")
                                                 : (status == 303 && req->method != "HEAD");
  req->url = std::move(next_url);
  if (to_get) {
    req->method = "GET";
    // The body, its announced length and its Content-Type go together, so the GET hop announces 0
    // bytes and no type.
    req->body.reset();
    req->content_length = 0;
    req->header.Del("Content-Type");
  }
  // The old signature belongs to the previous URL. The stage in Send signs the hop again before it
  // is sent.
  req->header.Del("Authorization");
}

}  // namespace

Error NewRequest(const std::string& method, const std::string& url, Request* out) {
  // The method is checked before the URL, so a bad method is reported even when the URL is bad
  // too. *out is written only when both pass.
  if (method.empty() || !std::all_of(method.begin(), method.end(), IsTokenChar)) {
    return Errorf("net/http: invalid method \"" + method + "\"");
  }
  // The parts are used only to validate the URL; the request keeps the URL text as given.
  UrlParts parts;
  if (Error err = ParseUrl(url, &parts)) return err;
  Request req;
  req.method = method;
  req.url = url;
  *out = std::move(req);
  return nullptr;
}

// Copies of a Client share this transport and so its connection pool. The transport is built once
// per construction, not per call.
Client::Client(RequestStage stage)
    : stage_(std::move(stage)), transport_(std::make_shared<CurlTransport>()) {}

Error Client::DoRequest(const Context& ctx, const std::string& method, const std::string& url,
                        Response* out) const {
  Request req;
  if (Error err = NewRequest(method, url, &req)) return err;
  return Do(ctx, std::move(req), out);
}

Error Client::DoRequestWith(const Context& ctx, const std::string& method, const std::string& url,
                            const std::string& body_type, std::optional<std::string> body,
                            int64_t length, Response* out) const {
  Request req;
  if (Error err = NewRequest(method, url, &req)) return err;
  req.header.Set("Content-Type", body_type);
  // An absent body announces 0 whatever `length` says. A present body passes `length` through
  // unchanged, so -1 stays unannounced.
  req.content_length = body ? length : 0;
  req.body = std::move(body);
  return Do(ctx, std::move(req), out);
}

Error Client::DoRequestWithJson(const Context& ctx, const std::string& method,
                                const std::string& url, const Json& value, Response* out) const {
  // A null value encodes as "null", so even GET and DELETE send a 4-byte body here. The length is
  // the exact byte count of the encoding.
  std::string body = EncodeJson(value);
  int64_t length = static_cast<int64_t>(body.size());
  return DoRequestWith(ctx, method, url, "application/json", std::move(body), length, out);
}

Error Client::Do(const Context& ctx, Request req, Response* out) const {
  // The dummy logger lets X-Reqid be set on every request. Set replaces any X-Reqid values the
  // caller added.
  std::shared_ptr<ReqLogger> logger = ctx.Logger() ? ctx.Logger() : ReqLogger::NewDummy();
  req.header.Set("X-Reqid", logger->ReqId());
  if (req.header.Get("User-Agent").empty()) req.header.Set("User-Agent", UserAgent);
  // Checked after the headers are filled in but before anything is sent, so a done context never
  // opens a connection.
  if (ctx.Done()) return Errorf(kContextCanceled);
  Response resp;
  if (Error err = Send(ctx, std::move(req), &resp)) return err;
  // Runs only when Send succeeded, whatever the status. An error answer's X-Log values therefore
  // still reach the logger.
  logger->AppendXLog(resp.header.Values("X-Log"));
  *out = std::move(resp);
  return nullptr;
}

Error Client::Send(const Context& ctx, Request req, Response* out) const {
  // Every hop is compared to this first URL, not to the previous hop. A chain of redirects cannot
  // drift to another origin one step at a time.
  const std::string endpoint = req.url;
  for (int hops = 0;; ++hops) {
    // The stage runs before each hop, after FollowRedirect has removed the old Authorization. Its
    // error is wrapped with the hop's own URL.
    if (stage_) {
      if (Error err = stage_(req)) return UrlError(req, err);
    }
    Response resp;
    auto started = std::chrono::steady_clock::now();
    Error failed = transport_->RoundTrip(ctx, req, &resp);
    // The response is passed only when the round trip succeeded. The last argument is false when
    // the body's watcher may have dropped bytes.
    traceRoundTrip(req, failed ? nullptr : &resp, failed, started, !req.watch_drops_body);
    if (failed) return UrlError(req, failed);
    std::string location = resp.header.Get("Location");
    // A redirect status without Location is returned as an ordinary answer. CallRet then turns a
    // 302 into ErrorInfo "Found".
    if (!IsRedirect(resp.status) || location.empty()) {
      *out = std::move(resp);
      return nullptr;
    }
    if (hops == kMaxRedirects) return UrlError(req, Errorf("stopped after 10 redirects"));
    std::string next;
    // Resolved against the current hop, not the endpoint. For example, "kept" from /v1/keep gives
    // /v1/kept.
    if (Error err = ResolveReference(req.url, location, &next)) return UrlError(req, err);
    // Each hop is signed for its own host, so a hop elsewhere would hand that host a signature
    // our endpoint accepts.
    if (!SameOrigin(endpoint, next)) {
      // Credentials in the Location are stripped before it is named, so a password never appears
      // in the error text.
      return UrlError(req, Errorf("redirect to " + UrlWithoutCredentials(next) +
                                  " refused: it leaves the endpoint's scheme, host and port"));
    }
    FollowRedirect(resp.status, std::move(next), &req);
  }
}

Error Client::Call(const Context& ctx, const Dest& dest, const std::string& method,
                   const std::string& url) const {
  Request req;
  if (Error err = NewRequest(method, url, &req)) return err;
  // GET, HEAD and DELETE get neither header. Other methods get this Content-Type with no body,
  // which goes out as Content-Length 0.
  if (method != "HEAD" && method != "GET" && method != "DELETE") {
    req.header.Set("Content-Type", "application/x-www-form-urlencoded");
  }
  req.watch_body = dest.watcher();
  req.watch_drops_body = dest.drops();
  Response resp;
  if (Error err = Do(ctx, std::move(req), &resp)) return err;
  return CallRet(ctx, dest, resp);
}

Error Client::CallWith(const Context& ctx, const Dest& dest, const std::string& method,
                       const std::string& url, const std::string& body_type,
                       std::optional<std::string> body, int64_t length) const {
  Response resp;
  if (Error err = DoRequestWith(ctx, method, url, body_type, std::move(body), length, &resp)) {
    return err;
  }
  return CallRet(ctx, dest, resp);
}

Error Client::CallWithJson(const Context& ctx, const Dest& dest, const std::string& method,
                           const std::string& url, const Json& value) const {
  Response resp;
  if (Error err = DoRequestWithJson(ctx, method, url, value, &resp)) return err;
  return CallRet(ctx, dest, resp);
}

Error Client::CallRet(const Context&, const Dest& dest, Response& resp) {
  // Any content_length other than 0 is decoded, including an unannounced one. A 2xx answer without
  // a dest is never read.
  if (resp.status / 100 == 2) {
    if (dest && resp.content_length != 0) {
      if (Error err = dest(resp.body)) return err;
    }
    // Only 200 succeeds. A 201 or 204 reaches ResponseError even after its body has been decoded
    // into dest.
    if (resp.status == 200) return nullptr;
  }
  return ResponseError(resp);
}

Error Client::Get(const std::string& url, Response* out) const {
  Request req;
  if (Error err = NewRequest("GET", url, &req)) return err;
  // Goes to Send directly, skipping Do: no X-Reqid, no User-Agent, no X-Log, and a default Context
  // that is never done.
  return Send(Context(), std::move(req), out);
}

Error Client::Head(const std::string& url, Response* out) const {
  Request req;
  if (Error err = NewRequest("HEAD", url, &req)) return err;
  return Send(Context(), std::move(req), out);
}

Error Client::Post(const std::string& url, const std::string& body_type, std::string body,
                   Response* out) const {
  Request req;
  if (Error err = NewRequest("POST", url, &req)) return err;
  req.header.Set("Content-Type", body_type);
  req.content_length = static_cast<int64_t>(body.size());
  req.body = std::move(body);
  return Send(Context(), std::move(req), out);
}

Error Client::PostForm(const std::string& url, const QueryPairs& form, Response* out) const {
  // The form is encoded once and sent as an ordinary POST body with its exact length.
  return Post(url, "application/x-www-form-urlencoded", EncodeQuery(form), out);
}

// Acts on the shared transport, so copies of this Client lose their idle connections too.
void Client::CloseIdleConnections() const { transport_->CloseIdleConnections(); }

}  // namespace zeph::api::rpc
