// Handlers: deployments. Creating, resizing and deleting one starts and stops its instances.
#include <algorithm>

#include "zephd/handlers.h"
#include "zephd/names.h"
#include "zephd/random_id.h"

namespace zeph::zephd {

namespace {

// Checks the replica count and the region, and that the region offers the release's flavor.
std::string checkPlacement(const Service& svc, const std::string& region, uint64_t replicas,
                           const api::Release& release) {
  // The count is unsigned, so the lower bound of 0 holds by type. With max_replicas 5, a count of
  // 6 is refused.
  if (replicas > static_cast<uint64_t>(svc.settings.max_replicas)) {
    return "replicas must be between 0 and " + std::to_string(svc.settings.max_replicas);
  }
  // The region is checked before the flavor, so an unknown region is reported even when the flavor
  // is unknown too.
  if (!svc.catalogue->FindRegion(region)) return "unknown region " + QuoteForMessage(region);
  const api::Flavor* flavor = svc.catalogue->FindFlavor(release.Flavor);
  if (!flavor) return "release " + release.Name + " uses unknown flavor " + release.Flavor;
  // A flavor with an empty region list is offered in every region; otherwise the region must be in
  // its list.
  if (!flavor->Regions.empty() &&
      std::find(flavor->Regions.begin(), flavor->Regions.end(), region) == flavor->Regions.end()) {
    return "flavor " + flavor->Name + " is not offered in region " + region;
  }
  return {};
}

// Finds the release `name` of the app; on failure `*bad` is 400 or 404.
std::optional<api::Release> findRelease(Call& call, const AppRow& app, const std::string& name,
                                        Response* bad) {
  if (std::string msg = CheckName("release name", name); !msg.empty()) {
    *bad = InvalidArgs(msg);
    return std::nullopt;
  }
  std::optional<api::Release> release;
  if (Error err = call.svc.store->FindRelease(app.id, name, &release)) {
    *bad = StoreFailure(err);
    return std::nullopt;
  }
  // If the store succeeds but finds nothing, *bad becomes 404 and the empty optional is returned.
  if (!release) *bad = NotFound("release " + name + " of " + app.info.Name + " not found");
  return release;
}

// 409 when another deployment of the app already runs `release` in `region`.
std::optional<Response> duplicateDeployment(Call& call, const AppRow& app,
                                            const std::string& region, const std::string& release,
                                            const std::string& except_id) {
  // Only deployments in the same region are compared, so one release may run once in each region.
  std::vector<DeploymentRow> existing;
  if (Error err = call.svc.store->ListDeployments(app.id, region, &existing)) {
    return StoreFailure(err);
  }
  for (const auto& d : existing) {
    // except_id lets an update skip its own deployment. Creation passes "", which matches no
    // generated "dep-" id.
    if (d.dep.Release == release && d.dep.ID != except_id) {
      return Conflict("release " + release + " is already deployed in " + region + " as " +
                      d.dep.ID);
    }
  }
  return std::nullopt;
}

std::vector<InstanceRow> instanceRows(const std::string& deployment_id,
                                      const std::string& release,
                                      std::vector<api::AppsInstance> started) {
  // Each started instance is paired with its deployment id and release name, and it is moved out
  // of started.
  std::vector<InstanceRow> rows;
  for (auto& inst : started) rows.push_back(InstanceRow{deployment_id, release, std::move(inst)});
  return rows;
}

std::vector<std::string> idsOf(const std::vector<InstanceRow>& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.inst.ID);
  return ids;
}

}  // namespace

std::optional<DeploymentRow> FindAppDeployment(Call& call, const AppRow& app,
                                               const std::string& id, Response* bad) {
  std::optional<DeploymentRow> row;
  if (Error err = call.svc.store->FindDeployment(app.id, id, &row)) {
    *bad = StoreFailure(err);
    return std::nullopt;
  }
  std::string region = call.Query("region");
  // An optional region query narrows the lookup. A deployment in another region is reported as not
  // found, and the message names the region asked for.
  if (row && !region.empty() && row->dep.Region != region) row.reset();
  if (!row) {
    *bad = NotFound("deployment " + QuoteForMessage(id) + " of " + app.info.Name +
                    (region.empty() ? std::string() : " in region " + QuoteForMessage(region)) +
                    " not found");
  }
  return row;
}

// The caller's app is resolved first, then the deployment named by the second path parameter. *app
// and *row are written only when both are found.
bool FindCallerDeployment(Call& call, AppRow* app, DeploymentRow* row, Response* bad) {
  std::optional<AppRow> found_app = FindCallerApp(call, bad);
  if (!found_app) return false;
  std::optional<DeploymentRow> found = FindAppDeployment(call, *found_app, call.params.at(1), bad);
  if (!found) return false;
  *app = std::move(*found_app);
  *row = std::move(*found);
  return true;
}

// Each instance's status is asked of the runtime, with the stored status passed as the second
// argument. UpdatedReplicas counts instances on the deployment's release; ReadyReplicas counts
// those reporting "Running". With three instances, two on the current release and one running, the
// counts are 2 and 1. Only the row in memory changes; the store is not written.
Error WithLiveStatus(Service& svc, DeploymentRow* row, std::vector<InstanceRow>* instances) {
  if (Error err = svc.store->ListInstances(row->dep.ID, instances)) return err;
  uint64_t updated = 0, ready = 0;
  for (auto& i : *instances) {
    i.inst.Status = svc.runtime->Status(i.inst.ID, i.inst.Status);
    if (i.release == row->dep.Release) ++updated;
    if (i.inst.Status == "Running") ++ready;
  }
  row->dep.Status.UpdatedReplicas = updated;
  row->dep.Status.ReadyReplicas = ready;
  return nullptr;
}

Response createDeployment(Call& call) {
  Response bad;
  std::optional<AppRow> app = FindCallerApp(call, &bad);
  if (!app) return bad;
  api::CreateDeploymentArgs args;
  if (!DecodeBody(call, &args, &bad)) return bad;
  std::optional<api::Release> release = findRelease(call, *app, args.Release, &bad);
  if (!release) return bad;
  if (std::string msg = checkPlacement(call.svc, args.Region, args.Replicas, *release);
      !msg.empty()) {
    return InvalidArgs(msg);
  }
  if (auto dup = duplicateDeployment(call, *app, args.Region, args.Release, "")) return *dup;

  DeploymentRow row;
  row.app_id = app->id;
  row.dep.ID = "dep-" + RandomLowerId(8);
  row.dep.Release = args.Release;
  row.dep.Region = args.Region;
  row.dep.Replicas = args.Replicas;
  row.dep.Ctime = Timestamp::Now();
  std::vector<api::AppsInstance> started;
  InstancePlan plan{app->info.Name, row.dep.ID, args.Region, *release, call.account.name};
  // Instances start before anything is stored. If the store write fails, they are removed again so
  // none run without a record.
  if (Error err = call.svc.runtime->Start(plan, static_cast<int64_t>(args.Replicas), &started)) {
    return InternalError("cannot start instances: " + ErrorText(err));
  }
  std::vector<InstanceRow> instances = instanceRows(row.dep.ID, args.Release, std::move(started));
  // Both counts assume every started instance is current and ready; live values come only from
  // WithLiveStatus.
  row.dep.Status.UpdatedReplicas = row.dep.Status.ReadyReplicas = instances.size();

  api::EntryItem entry;
  entry.Application = app->info.Name;
  entry.Region = args.Region;
  // The domain is app.region.base_domain, e.g. web.z0.apps.test.
  entry.Domain = app->info.Name + "." + args.Region + "." + call.svc.settings.base_domain;
  entry.Ctime = row.dep.Ctime;
  if (Error err = call.svc.store->CreateDeployment(row, instances, entry)) {
    call.svc.runtime->Remove(idsOf(instances));
    return StoreFailure(err);
  }
  return JsonResponse(api::ToJson(static_cast<const api::Deployment&>(row.dep)));
}

Response listDeployments(Call& call) {
  Response bad;
  std::optional<AppRow> app = FindCallerApp(call, &bad);
  if (!app) return bad;
  std::string region;
  if (!RegionQuery(call, &region, &bad)) return bad;
  std::vector<DeploymentRow> rows;
  if (Error err = call.svc.store->ListDeployments(app->id, region, &rows)) {
    return StoreFailure(err);
  }
  std::vector<api::Deployment> deps;
  for (const auto& r : rows) deps.push_back(r.dep);
  return ListResponse(deps);
}

static Response deploymentAnswer(Call& call, const AppRow& app, DeploymentRow row) {
  std::vector<InstanceRow> instances;
  if (Error err = WithLiveStatus(call.svc, &row, &instances)) return StoreFailure(err);
  std::optional<api::Release> release;
  if (Error err = call.svc.store->FindRelease(app.id, row.dep.Release, &release)) {
    return StoreFailure(err);
  }
  if (release && release->Config) {
    // The release's config is attached together with the release's Ctime.
    row.dep.Config = api::DeployConfig{*release->Config, release->Ctime};
  }
  return JsonResponse(api::ToJson(row.dep));
}

Response getDeployment(Call& call) {
  Response bad;
  AppRow app;
  DeploymentRow row;
  if (!FindCallerDeployment(call, &app, &row, &bad)) return bad;
  return deploymentAnswer(call, app, std::move(row));
}

Response updateDeployment(Call& call) {
  Response bad;
  AppRow app;
  DeploymentRow row;
  if (!FindCallerDeployment(call, &app, &row, &bad)) return bad;
  api::UpdateDeploymentArgs args;
  if (!DecodeBody(call, &args, &bad)) return bad;
  // An empty region means the deployment's own region.
  if (!args.Region.empty() && args.Region != row.dep.Region) {
    return InvalidArgs("a deployment cannot move to another region; it runs in " +
                       row.dep.Region);
  }
  // An empty release keeps the one that runs.
  std::string release_name = args.Release.empty() ? row.dep.Release : args.Release;
  std::optional<api::Release> release = findRelease(call, app, release_name, &bad);
  if (!release) return bad;
  if (std::string msg = checkPlacement(call.svc, row.dep.Region, args.Replicas, *release);
      !msg.empty()) {
    return InvalidArgs(msg);
  }
  if (auto dup = duplicateDeployment(call, app, row.dep.Region, release_name, row.dep.ID)) {
    return *dup;
  }

  std::vector<InstanceRow> current;
  if (Error err = call.svc.store->ListInstances(row.dep.ID, &current)) return StoreFailure(err);
  std::vector<InstanceRow> keep, drop;
  // Up to Replicas instances already on the target release are kept; the rest, including every
  // instance of another release, are dropped. Growing r1 from 2 to 3 keeps 2 and starts 1.
  // Changing 2 instances to r2 keeps 0, drops 2 and starts 2.
  for (auto& i : current) {
    bool fits = i.release == release_name && keep.size() < args.Replicas;
    (fits ? keep : drop).push_back(std::move(i));
  }
  std::vector<api::AppsInstance> started;
  InstancePlan plan{app.info.Name, row.dep.ID, row.dep.Region, *release, call.account.name};
  // keep is capped at Replicas, so missing is never negative. Shrinking 3 to 1 keeps 1 and starts
  // 0.
  int64_t missing = static_cast<int64_t>(args.Replicas) - static_cast<int64_t>(keep.size());
  if (Error err = call.svc.runtime->Start(plan, missing, &started)) {
    return InternalError("cannot start instances: " + ErrorText(err));
  }
  std::vector<InstanceRow> added = instanceRows(row.dep.ID, release_name, std::move(started));
  row.dep.Release = release_name;
  row.dep.Replicas = args.Replicas;
  // These counts are provisional; deploymentAnswer recomputes them from the runtime before
  // answering.
  row.dep.Status.UpdatedReplicas = row.dep.Status.ReadyReplicas = args.Replicas;
  // One store call records the added instances and the dropped ids. On failure the fresh instances
  // are removed and the old ones keep running.
  if (Error err = call.svc.store->UpdateDeployment(row, added, idsOf(drop))) {
    call.svc.runtime->Remove(idsOf(added));
    return StoreFailure(err);
  }
  // The old instances stop only once the change is recorded.
  RemoveInstances(call.svc, idsOf(drop));
  return deploymentAnswer(call, app, std::move(row));
}

Response deleteDeployment(Call& call) {
  Response bad;
  AppRow app;
  DeploymentRow row;
  if (!FindCallerDeployment(call, &app, &row, &bad)) return bad;
  std::vector<InstanceRow> instances;
  if (Error err = call.svc.store->ListInstances(row.dep.ID, &instances)) {
    return StoreFailure(err);
  }
  // The record is deleted first; its instances are stopped only after that succeeds.
  if (Error err = call.svc.store->DeleteDeployment(row.dep.ID)) return StoreFailure(err);
  RemoveInstances(call.svc, idsOf(instances));
  return EmptyResponse();
}

}  // namespace zeph::zephd
