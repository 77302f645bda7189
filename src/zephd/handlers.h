// The resource handlers of zephd and what they share. Each handler file serves one resource.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/types.h"
#include "zephd/service.h"

namespace zeph::zephd {

/// One routed request as a handler sees it.
struct Call {
  const Request& req;
  Service& svc;
  const Account& account;
  /// Decoded path segments that filled the route's {placeholders}, in order.
  std::vector<std::string> params;
  /// Decoded query values.
  std::map<std::string, std::string> query;

  /// The query value of `key`, or the empty text.
  std::string Query(const std::string& key) const;
};

using Handler = Response (*)(Call&);

/// The answer for a failed store operation: 409 for a duplicate, else 500 (logged).
Response StoreFailure(const Error& err);

/// Parses the body as a JSON object and decodes it into `out`; on failure `*bad` holds the
/// 400 answer and false is returned.
template <class T>
bool DecodeBody(const Call& call, T* out, Response* bad);
bool ParseJsonObject(const Call& call, api::Json* out, Response* bad);

/// Finds the caller's application named by the first path parameter. On failure `*bad` holds
/// the answer (400 for an invalid name, 404 for one the caller does not own). Requires the
/// store lock.
std::optional<AppRow> FindCallerApp(Call& call, Response* bad);

/// Finds deployment `id` of `app`; a non-empty "region" query must name its region. On failure
/// `*bad` holds the 404 answer. Requires the store lock.
std::optional<DeploymentRow> FindAppDeployment(Call& call, const AppRow& app,
                                               const std::string& id, Response* bad);

/// The caller's application (first path parameter) and its deployment (second), with the
/// region check of FindAppDeployment; false with the answer in *bad. Requires the store lock.
bool FindCallerDeployment(Call& call, AppRow* app, DeploymentRow* row, Response* bad);

/// The "region" query value, which must be empty or a region of the catalogue; false with a
/// 400 answer in *bad.
bool RegionQuery(const Call& call, std::string* region, Response* bad);

/// The deployment with its rollout status counted from its instances as the runtime sees them.
Error WithLiveStatus(Service& svc, DeploymentRow* row, std::vector<InstanceRow>* instances);

/// Asks the runtime to stop instances whose records are gone; a failure is logged, since the
/// change is already recorded.
void RemoveInstances(Service& svc, const std::vector<std::string>& ids);

/// A JSON array of the records (always an array, [] when empty).
template <class T>
Response ListResponse(const std::vector<T>& items) {
  api::Json arr = api::Json::array();
  for (const auto& it : items) arr.push_back(api::ToJson(it));
  return JsonResponse(arr);
}

/// "true" / "false" / "" (false); anything else is an error answer in *bad.
bool ParseFlag(const std::string& value, bool* out, const char* name, Response* bad);

// ---- handlers, by file ----
// catalogue_routes.cpp
Response listRegions(Call& call);
Response listFlavors(Call& call);
// apps.cpp
Response createApp(Call& call);
Response listApps(Call& call);
Response deleteApp(Call& call);
// releases.cpp
Response createRelease(Call& call);
Response listReleases(Call& call);
// deployments.cpp
Response createDeployment(Call& call);
Response listDeployments(Call& call);
Response getDeployment(Call& call);
Response updateDeployment(Call& call);
Response deleteDeployment(Call& call);
// instances.cpp
Response listInstances(Call& call);
Response deleteInstance(Call& call);
// execs.cpp
Response createExec(Call& call);
/// Answers 101 with the stream to relay (Response::takeover).
Response startExec(Call& call);
Response resizeExec(Call& call);
// entries.cpp
Response createEntry(Call& call);
Response listEntries(Call& call);
Response deleteEntry(Call& call);
// configs.cpp
Response listConfigs(Call& call);
Response getConfig(Call& call);
Response createConfig(Call& call);
Response updateConfig(Call& call);
Response deleteConfig(Call& call);
// logs.cpp
Response searchLogs(Call& call);
Response stdLogs(Call& call);
Response listMonitors(Call& call);
// images.cpp
Response listImages(Call& call);
Response getImageToken(Call& call);
/// The registry's token endpoint (kTokenPath): Basic credentials of an image token in, a signed
/// registry token out. Not signed like the /v1 routes: the Docker daemon calls it.
Response registryToken(const Request& req, std::string_view raw_query, Service& svc);
/// The registry repository of `image_name` for `account` ("ACCOUNT/NAME"), and in *tag the tag
/// given with the name ("latest" when none).
std::string ImageRepository(const Account& account, const std::string& image_name,
                            std::string* tag);

template <class T>
bool DecodeBody(const Call& call, T* out, Response* bad) {
  api::Json j;
  if (!ParseJsonObject(call, &j, bad)) return false;
  if (Error err = api::FromJson(j, out)) {
    *bad = InvalidArgs("malformed body: " + ErrorText(err));
    return false;
  }
  return true;
}

}  // namespace zeph::zephd
