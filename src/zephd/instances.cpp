// Handlers: instances of a deployment.
#include <algorithm>

#include "zephd/handlers.h"
#include "zephd/names.h"

namespace zeph::zephd {

Response listInstances(Call& call) {
  Response bad;
  AppRow app;
  DeploymentRow row;
  if (!FindCallerDeployment(call, &app, &row, &bad)) return bad;
  std::vector<InstanceRow> instances;
  if (Error err = WithLiveStatus(call.svc, &row, &instances)) return StoreFailure(err);
  api::ApplicationsInstancesListRet ret;
  ret.Region = row.dep.Region;
  ret.Release = row.dep.Release;
  // Marked present before filling, so the field is set even when no instance is listed.
  ret.Instances.MakePresent();
  for (auto& i : instances) ret.Instances.push_back(std::move(i.inst));
  return JsonResponse(api::ToJson(ret));
}

// Deleting an instance replaces it, so that the deployment keeps its replica count.
Response deleteInstance(Call& call) {
  Response bad;
  AppRow app;
  DeploymentRow row;
  if (!FindCallerDeployment(call, &app, &row, &bad)) return bad;
  std::vector<InstanceRow> instances;
  // Instances come from the store, not the runtime, so only recorded instances of this deployment
  // can be deleted.
  if (Error err = call.svc.store->ListInstances(row.dep.ID, &instances)) {
    return StoreFailure(err);
  }
  const std::string& id = call.params.at(2);
  auto it = std::find_if(instances.begin(), instances.end(),
                         [&](const InstanceRow& r) { return r.inst.ID == id; });
  if (it == instances.end()) return NotFound("instance " + QuoteForMessage(id) + " not found");
  std::optional<api::Release> release;
  if (Error err = call.svc.store->FindRelease(app.id, row.dep.Release, &release)) {
    return StoreFailure(err);
  }
  // A replacement cannot be started without the release the deployment runs, so its absence is a
  // 500 rather than a 404.
  if (!release) return InternalError("the deployment's release is missing");
  std::vector<api::AppsInstance> started;
  InstancePlan plan{app.info.Name, row.dep.ID, row.dep.Region, *release, call.account.name};
  // The replacement is started before anything is recorded, one replica with the deployment's
  // release and region.
  if (Error err = call.svc.runtime->Start(plan, 1, &started)) {
    return InternalError("cannot start a replacement instance: " + ErrorText(err));
  }
  std::vector<InstanceRow> added;
  for (auto& s : started) added.push_back(InstanceRow{row.dep.ID, row.dep.Release, s});
  // The new instance is added and the old id removed in one store update.
  if (Error err = call.svc.store->UpdateDeployment(row, added, {id})) {
    std::vector<std::string> ids;
    for (const auto& a : added) ids.push_back(a.inst.ID);
    // If recording fails, the just-started instances are stopped so none runs without a record.
    call.svc.runtime->Remove(ids);
    return StoreFailure(err);
  }
  // The old instance is stopped only once the change is recorded; a failure here is logged, not
  // answered.
  RemoveInstances(call.svc, {id});
  return EmptyResponse();
}

}  // namespace zeph::zephd
