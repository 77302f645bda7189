// Handlers: the image registry (image tokens, the image list and the registry's token endpoint)
// and terminal exec (no runtime offers it yet).
#include <ctime>

#include "base/timestamp.h"
#include "zephd/handlers.h"
#include "zephd/names.h"
#include "zephd/url.h"

namespace zeph::zephd {

namespace {

Response registryUnavailable(const Service& svc) {
  // The answer carries the reason recorded in registry_problem.
  return ErrorResponse(503, "ServiceUnavailable",
                       "the image registry is not available: " + svc.registry_problem);
}

// Secrets must not be kept by caches on the way.
Response noStore(Response r) {
  r.SetHeader("Cache-Control", "no-store");
  return r;
}

// Every value of `key` in a raw query (the registry's token requests repeat "scope").
std::vector<std::string> queryValues(std::string_view raw_query, std::string_view key) {
  std::vector<std::string> out;
  // Each round takes one "&"-separated pair; after the last pair raw_query becomes empty and the
  // loop ends.
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? "" : raw_query.substr(amp + 1);
    size_t eq = pair.find('=');
    auto name = PercentDecode(pair.substr(0, eq), true);
    // A pair without "=" and a name that fails to decode are skipped, never turned into empty
    // values.
    if (!name || *name != key || eq == std::string_view::npos) continue;
    // A value that fails to decode is dropped while later pairs are still read.
    if (auto value = PercentDecode(pair.substr(eq + 1), true)) out.push_back(std::move(*value));
  }
  return out;
}

}  // namespace

std::string ImageRepository(const Account& account, const std::string& image_name,
                            std::string* tag) {
  std::string path = image_name;
  size_t slash = path.rfind('/');
  size_t colon = path.rfind(':');
  *tag = "latest";
  // Only a colon after the last slash starts a tag: "team/web:1.0" gives tag "1.0", while
  // "host:5000/web" keeps its colon and gets tag "latest".
  if (colon != std::string::npos && (slash == std::string::npos || colon > slash)) {
    *tag = path.substr(colon + 1);
    path.resize(colon);
  }
  // For an account named a1 and image "web:v2" the result is "a1/web" with tag "v2".
  return account.name + "/" + path;
}

Response getImageToken(Call& call) {
  if (!call.svc.registry) return registryUnavailable(call.svc);
  api::ImageTokenArg arg{call.Query("image_name"), call.Query("scope")};
  if (auto [ok, message] = arg.Check(); !ok) return InvalidArgs(message);
  ImageGrant grant;
  grant.account_id = call.account.id;
  std::string tag;
  grant.repository = ImageRepository(call.account, arg.ImageName, &tag);
  // Without a scope the token only reads.
  grant.push = arg.Scope == "push";
  ImageRegistry& registry = *call.svc.registry;
  api::ImageTokenRet ret;
  // The returned image name is the full reference: registry address, repository and tag.
  ret.ImageName = registry.Address() + "/" + grant.repository + ":" + tag;
  ret.RegistryAddress = registry.Address();
  ret.Token = registry.Tokens().Issue(std::move(grant), std::time(nullptr));
  return noStore(JsonResponse(api::ToJson(ret)));
}

Response listImages(Call& call) {
  if (!call.svc.registry) return registryUnavailable(call.svc);
  std::vector<api::Image> images;
  if (Error err = call.svc.registry->ListImages(call.account.name, &images)) {
    // A listing failure answers 503 with the error text, unlike store failures.
    return ErrorResponse(503, "ServiceUnavailable", ErrorText(err));
  }
  return ListResponse(images);
}

Response registryToken(const Request& req, std::string_view raw_query, Service& svc) {
  if (req.method != "GET") {
    Response res = ErrorResponse(405, "InvalidArgs", "method not allowed here; allowed: GET");
    res.SetHeader("Allow", "GET");
    return res;
  }
  if (!svc.registry) return registryUnavailable(svc);
  time_t now = std::time(nullptr);
  std::string why;
  std::optional<ImageGrant> grant =
      CheckBasicCredentials(req.Header("Authorization"), svc.registry->Tokens(), now, &why);
  if (!grant) {
    Response res = ErrorResponse(401, "Unauthorized", why);
    // The challenge asks the client to retry with Basic credentials.
    res.SetHeader("WWW-Authenticate", "Basic realm=\"zephd image registry\"");
    return res;
  }
  std::vector<std::string> services = queryValues(raw_query, "service");
  // Only the first service value is checked; a request without one is accepted.
  if (!services.empty() && services.front() != ImageRegistry::kService) {
    return InvalidArgs("unknown service " + QuoteForMessage(services.front()));
  }
  // A scope parameter may hold several scopes separated by blanks.
  std::vector<std::string> scopes;
  for (const std::string& value : queryValues(raw_query, "scope")) {
    size_t start = 0;
    // "a b" gives two scopes; repeated blanks leave no empty scopes because blank > start fails.
    while (start < value.size()) {
      size_t blank = value.find(' ', start);
      if (blank == std::string::npos) blank = value.size();
      if (blank > start) scopes.push_back(value.substr(start, blank - start));
      start = blank + 1;
    }
  }
  // A registry token lives five minutes at most, and never beyond the image token.
  time_t expires = std::min<time_t>(now + 300, grant->expires);
  std::string jwt = svc.registry->Signer().Sign(
      RegistryClaims(ImageRegistry::kIssuer, ImageRegistry::kService,
                     "account-" + std::to_string(grant->account_id),
                     GrantedAccess(*grant, scopes), now, expires));
  // The same token goes under both "token" and "access_token", so clients reading either name get
  // it.
  api::Json body = {{"token", jwt},
                    {"access_token", jwt},
                    {"expires_in", expires - now},
                    {"issued_at", FormatRFC3339Nano(Timestamp::FromUnix(now))}};
  return noStore(JsonResponse(body));
}

}  // namespace zeph::zephd
