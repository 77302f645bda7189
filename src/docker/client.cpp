// Docker Engine API operations: request form, error answers, API version fall-back, the single
// repetition of a refused registry login.
#include "docker/client.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "api/http_error.h"
#include "api/url.h"
#include "base/os_error.h"
#include "docker/exchange.h"
#include "docker/reference.h"

namespace zeph::docker {
namespace {

using Json = nlohmann::json;

constexpr const char* kUserAgent = "zeph-docker-client/1.0";
// A unix socket path longer than this makes the endpoint unusable; it does not make client
// construction fail.
constexpr size_t kMaxSocketPath = 104;

// A variable set to the empty text counts as unset and leaves the fallback in place.
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

// A path as a URL path: "/" and the characters a path may hold stay, "?", "#", "%", blanks and
// every other byte are escaped, so a name can never change the route or add a query.
std::string escapePath(std::string_view path) {
  // Uses upper-case hex digits, so a name "a b?c" becomes "a%20b%3Fc".
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("-._~/:@!$&'()*+,;=").find(static_cast<char>(c)) !=
                               std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Each "."-separated part read as a number, non-numbers as 0; answers -1, 0 or 1.
int compareVersions(std::string_view a, std::string_view b) {
  // Reads each part as a number in the same way as the copy in answers.cpp, so the two agree on
  // whether a version is above 1.23.
  while (!a.empty() || !b.empty()) {
    auto next = [](std::string_view* s) {
      size_t dot = s->find('.');
      std::string part(s->substr(0, dot));
      *s = dot == std::string_view::npos ? std::string_view() : s->substr(dot + 1);
      char* end = nullptr;
      long v = std::strtol(part.c_str(), &end, 10);
      return part.empty() || *end != '\0' ? 0L : v;
    };
    long x = next(&a), y = next(&b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::string trimSpace(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

// Appends every certificate in the PEM file, stopping at the first block that does not parse; a
// file that yields none at all fails.
Error loadCaCerts(const std::string& file, TlsFiles* tls) {
  std::string pem;
  if (Error err = ReadWholeFile(file, &pem)) {
    return Errorf("could not read CA certificate " + api::Quote(file) + ": " + ErrorText(err));
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), (int)pem.size()),
                                                 BIO_free);
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // Each certificate returned by PEM_read_bio_X509 is owned from here by the list, which frees
    // it with X509_free.
    tls->ca.emplace_back(cert, X509_free);
  }
  if (tls->ca.empty()) {
    return Errorf("failed to append certificates from PEM file: " + api::Quote(file));
  }
  return nullptr;
}

// Reads and matches only the first certificate and the key; TlsFiles keeps just their paths, so
// the files are read again wherever they are used.
Error checkKeyPair(const std::string& cert_file, const std::string& key_file) {
  auto fail = [](const std::string& cause) {
    return Errorf("Could not load X509 key pair: " + cause);
  };
  std::string cert_pem, key_pem;
  if (Error err = ReadWholeFile(cert_file, &cert_pem)) return fail(ErrorText(err));
  if (Error err = ReadWholeFile(key_file, &key_pem)) return fail(ErrorText(err));
  std::unique_ptr<BIO, decltype(&BIO_free)> cb(
      BIO_new_mem_buf(cert_pem.data(), (int)cert_pem.size()), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return fail("tls: failed to find any PEM data in certificate input");
  std::unique_ptr<BIO, decltype(&BIO_free)> kb(BIO_new_mem_buf(key_pem.data(), (int)key_pem.size()),
                                               BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key) return fail("tls: failed to find any PEM data in key input");
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    return fail("tls: private key does not match public key");
  }
  return nullptr;
}

// The three files have fixed names inside the certificate directory, and the result is stored in
// *out only after all checks pass.
Error loadTls(const std::string& dir, std::shared_ptr<const TlsFiles>* out) {
  auto tls = std::make_shared<TlsFiles>();
  if (Error err = loadCaCerts(dir + "/ca.pem", tls.get())) return err;
  tls->cert_file = dir + "/cert.pem";
  tls->key_file = dir + "/key.pem";
  if (Error err = checkKeyPair(tls->cert_file, tls->key_file)) return err;
  *out = std::move(tls);
  return nullptr;
}

// A TCP address goes into the request URL: anything that would change the URL is refused.
Error checkTcpAddress(const std::string& address) {
  // Refusing "/", "?", "#", "@", backslash and blanks keeps an address from adding a path, user
  // info or query to the URL; an empty address is refused as well.
  if (address.empty() || address.find_first_of("/?#@\\ \t\r\n") != std::string::npos) {
    return Errorf("An error occurred trying to connect: invalid daemon address " +
                  api::Quote(address));
  }
  return nullptr;
}

Error newEndpoint(const Settings& s, Client::Endpoint* ep) {
  if (!s.cert_path.empty()) {
    if (Error err = loadTls(s.cert_path, &ep->tls)) return err;
  }
  size_t sep = s.host.find("://");
  if (sep == std::string::npos) {
    std::string cause = "unable to parse docker host `" + s.host + "`";
    return Errorf("dockerclient.NewClient error: " + api::Quote(cause));
  }
  std::string scheme = s.host.substr(0, sep), rest = s.host.substr(sep + 3);
  std::string url_scheme = ep->tls ? "https://" : "http://";
  if (scheme == "unix") {
    ep->socket_path = rest;
    ep->base_url = "http://docker";
    ep->host_header = "docker";
    // TLS on a unix socket, an empty path, or a path over 104 bytes each leave an endpoint that
    // fails with kCannotConnect.
    if (ep->tls || rest.size() > kMaxSocketPath || rest.empty()) ep->unusable = Errorf(kCannotConnect);
    return nullptr;
  }
  std::string base_path;
  if (scheme == "tcp") {
    size_t slash = rest.find('/');
    if (slash != std::string::npos) {
      base_path = rest.substr(slash);
      rest.resize(slash);
      while (!base_path.empty() && base_path.back() == '/') base_path.pop_back();
    }
  }
  ep->unusable = checkTcpAddress(rest);
  ep->base_url = url_scheme + rest + escapePath(base_path);
  return nullptr;
}

Error decodeJson(const std::string& body, Json* out) {
  try {
    *out = Json::parse(body);
    return nullptr;
  } catch (const std::exception& e) {
    // The parser's own words, without its "[json.exception...] " tag.
    std::string what = e.what();
    size_t tag_end = what.rfind("] ", what.find(' '));
    if (what.rfind("[json.exception", 0) == 0 && tag_end != std::string::npos) {
      what.erase(0, tag_end + 2);
    }
    return Errorf("invalid JSON in the daemon's answer: " + what);
  }
}

}  // namespace

Settings SettingsFromEnvironment(Settings base) {
  // Each variable replaces the base value only when it is set and not empty.
  base.host = envOr("DOCKER_HOST", base.host);
  base.cert_path = envOr("DOCKER_CERT_PATH", base.cert_path);
  return base;
}

CallContext CallContext::WithTimeout(std::chrono::nanoseconds limit) const {
  CallContext out = *this;
  auto at = std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  // The earlier of the existing deadline and now + limit wins, so nesting can only shorten the
  // time: a context with 5 s left that is given WithTimeout(10 s) keeps its 5 s deadline.
  if (!out.deadline || at < *out.deadline) out.deadline = at;
  return out;
}

Error CallContext::Err() const {
  // The wrapped context is checked first, so its own error takes precedence over an expired
  // deadline.
  if (Error err = ctx.Err()) return err;
  if (deadline && std::chrono::steady_clock::now() >= *deadline) return Errorf(kDeadlineExceeded);
  return nullptr;
}

Error Client::New(const Settings& settings, std::unique_ptr<Client>* out) {
  std::unique_ptr<Client> c(new Client);
  c->endpoint_ = std::make_unique<Endpoint>();
  if (Error err = newEndpoint(settings, c->endpoint_.get())) return err;
  c->version_ = settings.api_version;
  // A leading "v" is dropped because DoOnce adds its own, so "v1.41" becomes the prefix "/v1.41".
  if (!c->version_.empty() && c->version_[0] == 'v') c->version_.erase(0, 1);
  // Falling back to the daemon's minimum version is allowed only when the settings mark the
  // version as the default.
  c->may_fall_back_ = settings.api_version_is_default;
  *out = std::move(c);
  return nullptr;
}

Client::~Client() = default;

Error AnswerError(int status, const std::string& status_text, const std::string& content_type,
                  const std::string& url, const std::string& body, const std::string& version) {
  // An error answer with no body gets a message naming the status and the full URL, since a
  // missing route or an unsupported version usually has nothing to say.
  if (body.empty()) {
    return std::make_shared<DaemonError>(
        status, "Error: request returned " + status_text + " for API route and version " + url +
                    ", check if the server supports the requested API version");
  }
  std::string message = body;
  // At version 1.23 and below, or with another content type, the body is taken as plain text; a
  // JSON body without a text "message" gives "Error response from daemon: " with nothing after it.
  if (compareVersions(version, "1.23") > 0 && content_type == "application/json") {
    Json doc;
    if (Error err = decodeJson(body, &doc)) return Errorf("Error reading JSON: " + ErrorText(err));
    const Json* m = doc.is_object() && doc.contains("message") ? &doc["message"] : nullptr;
    message = m && m->is_string() ? m->get<std::string>() : "";
  }
  return std::make_shared<DaemonError>(status, "Error response from daemon: " + trimSpace(message));
}

namespace {

Error answerError(const Exchange& ex, const std::string& url, const std::string& body,
                  const std::string& version) {
  return AnswerError(ex.Status(), ex.StatusText(), ex.Header().Get("Content-Type"), url, body,
                     version);
}

// Only a 400 whose body contains "is too old" counts, matched as a substring of the daemon's
// wording.
bool refusedAsTooOld(const Exchange& ex, const std::string& body) {
  return ex.Status() == 400 && body.find("is too old") != std::string::npos;
}

}  // namespace

namespace {

// The daemon refused the configured API version as too old.
class TooOldError : public ErrorBase {
 public:
  // Wraps the daemon's answer so that Do can tell this refusal apart from other errors, while
  // Text() still gives the answer's own words.
  explicit TooOldError(Error answer) : answer_(std::move(answer)) {}
  std::string Text() const override { return ErrorText(answer_); }
  const Error& Answer() const { return answer_; }

 private:
  Error answer_;
};

}  // namespace

// One exchange: the answer head, then either the body stream (2xx, 3xx) or the error built from
// the whole body.
Error Client::DoOnce(const CallContext& ctx, const Call& call, std::unique_ptr<Body>* body) {
  // Unversioned calls, such as the /version request that UseMinimumVersion makes, and a client
  // with an empty version both send the bare path.
  std::string path = call.versioned && !version_.empty() ? "/v" + version_ + call.path : call.path;
  ExchangeRequest req;
  req.method = call.method;
  // The whole path, version prefix included, is escaped, so an image name holding "?" or "#" stays
  // inside the path.
  req.url = endpoint_->base_url + escapePath(path);
  if (!call.query.empty()) req.url += "?" + api::EncodeQuery(call.query);
  req.header = call.header;
  req.header.Set("User-Agent", kUserAgent);
  // POST and PUT without a JSON body still send an empty body marked text/plain; other methods
  // without a body send none.
  if (!call.json_body.empty()) {
    req.body = call.json_body;
    req.header.Set("Content-Type", "application/json");
  } else if (call.method == "POST" || call.method == "PUT") {
    req.empty_body = true;
    req.header.Set("Content-Type", "text/plain");
  }
  auto ex = std::make_unique<Exchange>(*endpoint_, ctx);
  auto started = std::chrono::steady_clock::now();
  Error err = ex->Start(req);
  // The tracer gets status 0 and no answer header when Start failed, and the time it gets covers
  // only the answer head, not the body.
  if (tracer_) {
    tracer_({req.method, req.url, err ? 0 : ex->Status(),
             std::chrono::steady_clock::now() - started, &req.header,
             err ? nullptr : &ex->Header()});
  }
  if (err) return err;
  // For 2xx and 3xx answers the caller takes ownership of the exchange and reads the body from its
  // start.
  if (ex->Status() >= 200 && ex->Status() < 400) {
    *body = std::move(ex);
    return nullptr;
  }
  std::string text;
  // An error answer is read in full, since its body supplies the message.
  if (Error read_err = ex->ReadAll(&text)) return read_err;
  Error answer = answerError(*ex, req.url, text, version_);
  // Only a versioned call can start the fall-back, because the refusal concerns the version in its
  // path.
  if (call.versioned && refusedAsTooOld(*ex, text)) return std::make_shared<TooOldError>(answer);
  return answer;
}

// Retries at most once. The first versioned call settles whether fall-back is allowed, and the
// permission is cleared whether or not that call was refused. On fall-back the client asks
// /version for MinAPIVersion, switches version_ for every later call and repeats the call once;
// callers never see TooOldError, only the daemon's answer inside it.
Error Client::Do(const CallContext& ctx, const Call& call, std::unique_ptr<Body>* body) {
  Error err = DoOnce(ctx, call, body);
  auto too_old = As<TooOldError>(err);
  bool fall_back = too_old && may_fall_back_;
  if (call.versioned) may_fall_back_ = false;  // asked once per client
  if (!too_old) return err;
  if (!fall_back) return too_old->Answer();
  if (Error min_err = UseMinimumVersion(ctx)) return min_err;
  err = DoOnce(ctx, call, body);
  too_old = As<TooOldError>(err);
  return too_old ? too_old->Answer() : err;
}

// Asks the unversioned /version for the daemon's minimum API version and uses it from now on.
Error Client::UseMinimumVersion(const CallContext& ctx) {
  Json doc;
  // The last field marks this call as unversioned, so it cannot itself be refused as too old or
  // start a second fall-back.
  if (Error err = GetJson(ctx, {"GET", "/version", {}, {}, false}, &doc)) return err;
  auto it = doc.is_object() ? doc.find("MinAPIVersion") : doc.end();
  if (it == doc.end() || !it->is_string() || it->get<std::string>().empty()) {
    return Errorf("Error response from daemon: the daemon refuses API version " + version_ +
                  " as too old and names no minimum version");
  }
  // From here on every call of this client uses the daemon's minimum version, not only the call
  // being repeated.
  version_ = it->get<std::string>();
  return nullptr;
}

Error Client::GetText(const CallContext& ctx, const Call& call, std::string* out) {
  std::unique_ptr<Body> body;
  if (Error err = Do(ctx, call, &body)) return err;
  // The cast relies on Do handing back, on success, the Exchange that DoOnce created.
  return static_cast<Exchange&>(*body).ReadAll(out);
}

Error Client::GetJson(const CallContext& ctx, const Call& call, void* out) {
  std::string text;
  if (Error err = GetText(ctx, call, &text)) return err;
  // out must point to an nlohmann::json; the void pointer keeps the JSON type out of the header.
  return decodeJson(text, static_cast<Json*>(out));
}

namespace {

std::string textMember(const Json& doc, const char* name) {
  auto it = doc.is_object() ? doc.find(name) : doc.end();
  return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

Error parseReference(const std::string& ref, Reference* out) {
  if (!ParseCanonicalReference(ref, out)) {
    return Errorf("Error parsing reference: " + api::Quote(ref) + " is not a valid repository/tag");
  }
  return nullptr;
}

}  // namespace

Error Client::ServerVersion(const CallContext& ctx, VersionInfo* out) {
  Json doc;
  // This call is versioned, so a daemon that refuses the configured version can set off the
  // fall-back here too.
  if (Error err = GetJson(ctx, {"GET", "/version", {}, {}, true}, &doc)) return err;
  if (!doc.is_object()) return Errorf("json: cannot unmarshal the version answer: not an object");
  *out = {textMember(doc, "Version"), textMember(doc, "ApiVersion"),
          textMember(doc, "MinAPIVersion")};
  return nullptr;
}

Error Client::ImageList(const CallContext& ctx, const std::string& filter,
                        std::vector<ImageSummary>* out) {
  Json doc;
  Call call{"GET", "/images/json", {{"filter", filter}}, {}, true};
  if (Error err = GetJson(ctx, call, &doc)) return err;
  if (!doc.is_array() && !doc.is_null()) {
    return Errorf("json: cannot unmarshal the image list: not an array");
  }
  out->clear();
  for (const Json& image : doc.is_array() ? doc : Json::array()) {
    out->push_back({textMember(image, "Id")});
  }
  return nullptr;
}

Error Client::ImageTag(const CallContext& ctx, const std::string& image_id,
                       const std::string& ref) {
  Reference r;
  if (Error err = parseReference(ref, &r)) return err;
  // A digest reference is refused before any request is made, and a reference without a tag is
  // tagged "latest".
  if (!r.digest.empty()) return Errorf("refusing to create a tag with a digest reference");
  // image_id goes into the path as given; DoOnce escapes it along with the rest of the path.
  Call call{"POST", "/images/" + image_id + "/tag",
            {{"repo", r.name}, {"tag", r.tag.empty() ? "latest" : r.tag}}, {}, true};
  std::unique_ptr<Body> body;
  return Do(ctx, call, &body);
}

// A 401 with the given X-Registry-Auth header is repeated once with the header set to the empty
// text; any other result, a second 401 included, is returned as it is.
Error Client::Stream(const CallContext& ctx, Call call, const std::string& registry_auth,
                     std::unique_ptr<Body>* out) {
  call.header.Set("X-Registry-Auth", registry_auth);
  Error err = Do(ctx, call, out);
  auto refused = As<DaemonError>(err);
  if (!refused || refused->Status() != 401) return err;
  call.header.Set("X-Registry-Auth", "");
  return Do(ctx, call, out);
}

Error Client::ImagePush(const CallContext& ctx, const std::string& ref,
                        const std::string& registry_auth, std::unique_ptr<Body>* out) {
  Reference r;
  if (Error err = parseReference(ref, &r)) return err;
  if (!r.digest.empty()) return Errorf("cannot push a digest reference");
  // r.tag is passed as it is, possibly empty, whereas ImageTag and ImageCreate put "latest" in
  // place of a missing tag.
  return Stream(ctx, {"POST", "/images/" + r.name + "/push", {{"tag", r.tag}}, {}, true},
                registry_auth, out);
}

Error Client::ImageCreate(const CallContext& ctx, const std::string& ref,
                          const std::string& registry_auth, std::unique_ptr<Body>* out) {
  Reference r;
  if (Error err = parseReference(ref, &r)) return err;
  // A digest takes the place of the tag in the "tag" parameter; without one, the tag or "latest"
  // is used.
  std::string tag = !r.digest.empty() ? r.digest : r.tag.empty() ? "latest" : r.tag;
  return Stream(ctx,
                {"POST", "/images/create", {{"fromImage", r.name}, {"tag", tag}}, {}, true},
                registry_auth, out);
}

Error Client::ImageRemove(const CallContext& ctx, const std::string& ref, bool noprune) {
  api::QueryPairs query;
  // The noprune parameter is sent only when it is true; otherwise the query stays empty.
  if (noprune) query.push_back({"noprune", "1"});
  std::unique_ptr<Body> body;
  // ref goes into the path without parsing, so an image ID or any name the daemon accepts can be
  // used.
  if (Error err = Do(ctx, {"DELETE", "/images/" + ref, std::move(query), {}, true}, &body)) {
    return err;
  }
  std::string ignored;
  // The answer body is read to the end and discarded, so a failure while reading it is still
  // reported.
  return static_cast<Exchange&>(*body).ReadAll(&ignored);
}

}  // namespace zeph::docker
