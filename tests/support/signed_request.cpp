// The server's view of a request signature, for tests.
#include "support/signed_request.h"

#include "api/signature.h"
#include "api/url.h"

namespace zeph::testing {

// The signature is rebuilt from the request as received. When DecodePath returns true, the marker
// "<malformed path>" is returned instead, and it cannot equal a computed Authorization value.
std::string ExpectedAuthorization(const RecordedRequest& req, const std::string& access_key,
                                  const std::string& secret_key) {
  api::SignParts parts;
  parts.method = req.method;
  if (api::DecodePath(req.Path(), &parts.decoded_path)) return "<malformed path>";
  parts.raw_query = req.Query();
  parts.host = req.Header("Host");
  parts.content_type = req.Header("Content-Type");
  parts.headers = req.headers;
  std::string length = req.Header("Content-Length");
  // Without a Content-Length header, an empty body counts as 0 and any other body as -1; for
  // example, a chunked body "abc" gives -1 with has_body true.
  parts.content_length = length.empty() ? (req.body.empty() ? 0 : -1) : std::stoll(length);
  parts.has_body = parts.content_length != 0;
  parts.body = req.body;
  return api::AuthorizationValue(access_key, secret_key, parts);
}

}  // namespace zeph::testing
