// Signing of outgoing requests.
#include "api/signing.h"

#include "api/url.h"

namespace zeph::api {
namespace {

// Whether the body goes into the signature: a length other than 0, a body, a content type, and a
// content type other than exactly application/octet-stream (which is streamed unread).
bool BodyIsSigned(const Request& req, const std::string& content_type) {
  return req.content_length != 0 && req.body.has_value() && !content_type.empty() &&
         content_type != "application/octet-stream";
}

}  // namespace

Error BuildSignParts(const Request& req, SignParts* parts) {
  UrlParts url;
  if (Error err = ParseUrl(req.url, &url)) return err;
  SignParts p;
  p.method = req.method;
  // A URL without path goes out as "/", and that is what the server sees and signs.
  p.decoded_path = url.decoded_path.empty() ? "/" : url.decoded_path;
  p.raw_query = url.raw_query;
  p.host = url.HostPort();
  p.content_type = req.header.Get("Content-Type");
  p.headers = req.header.Items();
  p.content_length = req.content_length;
  if (BodyIsSigned(req, p.content_type)) {
    int64_t size = static_cast<int64_t>(req.body->size());
    if (req.content_length > kMaxBodyLength || (req.content_length < 0 && size > kMaxBodyLength)) {
      return Errorf(kErrTooLargeBody);
    }
    if (req.content_length > size) return Errorf(size == 0 ? "EOF" : "unexpected EOF");
    p.has_body = true;
    p.body = std::string_view(*req.body).substr(0, size);
  }
  *parts = std::move(p);
  return nullptr;
}

Error SignRequest(const Mac& mac, Request& req) {
  SignParts parts;
  if (Error err = BuildSignParts(req, &parts)) return err;
  std::string value = AuthorizationValue(mac.AccessKey, mac.SecretKey, parts);
  req.header.Set("Authorization", std::move(value));
  return nullptr;
}

std::string mkAuthToken(std::string_view access_key, std::string_view secret_key,
                        const Request& req) {
  SignParts parts;
  if (BuildSignParts(req, &parts)) return "";
  return AuthorizationValue(access_key, secret_key, parts);
}

}  // namespace zeph::api
