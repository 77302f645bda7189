// Routing: signature check, route table, method and path matching.
#include <array>
#include <mutex>

#include "base/json_text.h"
#include "zephd/auth.h"
#include "zephd/handlers.h"
#include "zephd/hosts.h"
#include "zephd/names.h"
#include "zephd/random_id.h"
#include "zephd/url.h"

namespace zeph::zephd {

namespace {

// One entry of the route table. uses_store decides whether the handler runs under the store's
// mutex, and json_body whether the Content-Type must be JSON.
struct Route {
  const char* method;
  std::vector<std::string_view> pattern;  // "{}" stands for one parameter segment
  Handler handler;
  bool uses_store;
  bool json_body = false;  // the handler reads the body, which must then be signed JSON
};

// Routes are tried in table order. Several entries share a path with different methods, which lets
// route list them all in a 405. The table is built once, on first use.
const std::vector<Route>& routes() {
  static const std::vector<Route> kRoutes = {
      {"GET", {"v1", "regions"}, listRegions, false},
      {"GET", {"v1", "flavors"}, listFlavors, false},
      {"GET", {"v1", "images"}, listImages, false},
      {"GET", {"v1", "images", "token"}, getImageToken, false},
      {"POST", {"v1", "applications"}, createApp, true, true},
      {"GET", {"v1", "applications"}, listApps, true},
      {"DELETE", {"v1", "applications", "{}"}, deleteApp, true},
      {"POST", {"v1", "applications", "{}", "releases"}, createRelease, true, true},
      {"GET", {"v1", "applications", "{}", "releases"}, listReleases, true},
      {"GET", {"v1", "applications", "{}", "releases", "{}", "regions", "{}", "logs", "search"},
       searchLogs, true},
      {"POST", {"v1", "applications", "{}", "deployments"}, createDeployment, true, true},
      {"GET", {"v1", "applications", "{}", "deployments"}, listDeployments, true},
      {"GET", {"v1", "applications", "{}", "deployments", "{}"}, getDeployment, true},
      {"PUT", {"v1", "applications", "{}", "deployments", "{}"}, updateDeployment, true, true},
      {"DELETE", {"v1", "applications", "{}", "deployments", "{}"}, deleteDeployment, true},
      {"GET", {"v1", "applications", "{}", "deployments", "{}", "instances"}, listInstances,
       true},
      {"DELETE", {"v1", "applications", "{}", "deployments", "{}", "instances", "{}"},
       deleteInstance, true},
      {"GET", {"v1", "applications", "{}", "stdlogs"}, stdLogs, true},
      {"POST", {"v1", "applications", "{}", "regions", "{}", "instances", "{}", "exec"},
       createExec, false},
      {"POST",
       {"v1", "applications", "{}", "regions", "{}", "instances", "{}", "exec", "{}", "start"},
       startExec, false},
      {"POST",
       {"v1", "applications", "{}", "regions", "{}", "instances", "{}", "exec", "{}", "resize"},
       resizeExec, false, true},
      {"POST", {"v1", "applications", "{}", "entries"}, createEntry, true, true},
      {"GET", {"v1", "applications", "{}", "entries"}, listEntries, true},
      {"DELETE", {"v1", "applications", "{}", "entries", "{}"}, deleteEntry, true},
      {"GET", {"v1", "applications", "{}", "configs"}, listConfigs, true},
      {"POST", {"v1", "applications", "{}", "configs"}, createConfig, true, true},
      {"GET", {"v1", "applications", "{}", "configs", "{}"}, getConfig, true},
      {"PUT", {"v1", "applications", "{}", "configs", "{}"}, updateConfig, true, true},
      {"DELETE", {"v1", "applications", "{}", "configs", "{}"}, deleteConfig, true},
      {"GET", {"v1", "applications", "{}", "monitors"}, listMonitors, true},
  };
  return kRoutes;
}

// A pattern matches only a path with the same number of segments. Each "{}" puts the segment in
// its place into params, in order, and each literal must match exactly; for example
// v1/applications/web/releases against {"v1","applications","{}","releases"} gives params ["web"].
bool matches(const Route& r, const std::vector<std::string>& segs,
             std::vector<std::string>* params) {
  if (r.pattern.size() != segs.size()) return false;
  params->clear();
  for (size_t i = 0; i < segs.size(); ++i) {
    if (r.pattern[i] == "{}") {
      params->push_back(segs[i]);
    } else if (r.pattern[i] != segs[i]) {
      return false;
    }
  }
  return true;
}

// A client request id is echoed only when it is short and plain, so it is safe in logs.
bool plainReqId(std::string_view id) {
  // At most 64 characters, each a letter, digit, '-', '_' or '='. Anything else, such as a space
  // or a line break, makes handle send a generated id instead.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '=';
    if (!ok) return false;
  }
  return true;
}

// Whether the media type of a Content-Type value is application/json (parameters may follow).
bool isJsonType(std::string_view type) {
  // "application/json; charset=utf-8" is cut at ';' and its trailing blanks dropped, leaving
  // "application/json". The comparison ignores case, while "application/jsonp" stays unequal.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return EqualsIgnoreCase(type, "application/json");
}

Response route(const Request& req, Service& svc) {
  // The size limit comes before every other check, so an oversized body gets 413 even without a
  // valid signature.
  if (req.body.size() > svc.settings.max_body) {
    return ErrorResponse(413, "InvalidArgs", "request body larger than " +
                                                 std::to_string(svc.settings.max_body) +
                                                 " bytes");
  }
  // An unknown or missing Host is refused before the signature is looked at; a missing header gets
  // its own message.
  if (!ServesHost(svc.settings.served_hosts, req.Header("Host"))) {
    if (!req.HasHeader("Host")) return InvalidArgs("missing Host header");
    return InvalidArgs("host " + QuoteForMessage(req.Header("Host")) +
                       " is not served here; add it with zephd serve --public-host");
  }
  std::string_view target = req.target;
  size_t q = target.find('?');
  std::string_view raw_path = target.substr(0, q);
  std::string_view raw_query = q == std::string_view::npos ? "" : target.substr(q + 1);
  // Authenticate and the token path check see the decoded path, while the segments are split from
  // the raw path, so an escaped slash such as %2F stays inside one segment.
  auto decoded_path = PercentDecode(raw_path, false);
  auto segs = SplitPath(raw_path);
  auto query = ParseQuery(raw_query);
  // A bad percent escape in path or query, such as %zz, ends here with 400.
  if (!decoded_path || !segs || !query) return InvalidArgs("malformed request target");

  // The registry token path is handed to registryToken before Authenticate runs, so it needs no
  // request signature here.
  if (*decoded_path == ImageRegistry::kTokenPath) return registryToken(req, raw_query, svc);

  std::string why;
  std::optional<Account> account = Authenticate(req, *decoded_path, raw_query, *svc.store, &why);
  if (!account) return ErrorResponse(401, "Unauthorized", why);

  std::vector<std::string> params;
  std::string allowed;
  // Every route whose path matches adds its method to allowed, even when the method differs, so
  // that a later 405 can name them all.
  for (const Route& r : routes()) {
    if (!matches(r, *segs, &params)) continue;
    allowed += allowed.empty() ? r.method : std::string(", ") + r.method;
    if (req.method != r.method) continue;
    // Only a JSON body is covered by the signature.
    if (r.json_body && !isJsonType(req.Header("Content-Type"))) {
      return ErrorResponse(415, "InvalidArgs", "the body must be sent as application/json");
    }
    // params and query are moved into the call; this branch returns right after, whichever way the
    // handler is run.
    Call call{req, svc, *account, std::move(params), std::move(*query)};
    if (!r.uses_store) return r.handler(call);
    // Store-backed handlers hold the store mutex for their whole run, so only one runs at a time;
    // the rest run without it.
    std::lock_guard<std::mutex> lock(svc.store->Mutex());
    return r.handler(call);
  }
  // A path that matched only under other methods answers 405 with an Allow header such as "GET,
  // POST". No match at all gives 404.
  if (!allowed.empty()) {
    Response res = ErrorResponse(405, "InvalidArgs", "method " + QuoteForMessage(req.method) +
                                                         " not allowed here; allowed: " + allowed);
    res.SetHeader("Allow", allowed);
    return res;
  }
  return NotFound("no such route");
}

}  // namespace

// A missing key yields an empty string, the same as a key given with no value.
std::string Call::Query(const std::string& key) const {
  auto it = query.find(key);
  return it == query.end() ? std::string() : it->second;
}

// Wraps route so that any std::exception becomes a 500 with a fixed message. Every answer, errors
// included, gets an X-Reqid header.
Response handle(const Request& req, Service& svc) {
  Response res;
  try {
    res = route(req, svc);
  } catch (const std::exception& e) {
    res = InternalError("unexpected failure");
  }
  std::string_view client_id = req.Header("X-Reqid");
  // A plain client id is echoed back. Otherwise a random id replaces it, 16 characters long as the
  // router tests expect.
  res.SetHeader("X-Reqid", plainReqId(client_id) ? std::string(client_id) : RandomKey(12));
  return res;
}

// Encodes the catalogue's regions and flavors into regions_json and flavors_json. These strings
// reflect the catalogue as of the last call.
void Service::CacheCatalogue() {
  api::Json regions = api::Json::array(), flavors = api::Json::array();
  for (const auto& r : catalogue->regions) regions.push_back(api::ToJson(r));
  for (const auto& f : catalogue->flavors) flavors.push_back(api::ToJson(f));
  regions_json = EncodeJson(regions);
  flavors_json = EncodeJson(flavors);
}

}  // namespace zeph::zephd
