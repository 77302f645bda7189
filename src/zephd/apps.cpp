// Handlers: applications.
#include "zephd/handlers.h"
#include "zephd/names.h"

namespace zeph::zephd {

static constexpr size_t kMaxDescLength = 1024;

Response createApp(Call& call) {
  api::CreateAppArgs args;
  Response bad;
  // DecodeBody fills `bad` with the error response when the body does not decode.
  if (!DecodeBody(call, &args, &bad)) return bad;
  if (std::string msg = CheckName("application name", args.Name); !msg.empty()) {
    return InvalidArgs(msg);
  }
  // The limit is in bytes: a 1024-byte description passes, 1025 bytes are refused.
  if (args.Desc.size() > kMaxDescLength) {
    return InvalidArgs("description longer than " + std::to_string(kMaxDescLength) + " bytes");
  }
  api::ApplicationInfo app{args.Name, args.Desc, ""};
  if (Error err = call.svc.store->CreateApp(call.account.id, app)) {
    // A duplicate from the store means the caller already has an application of that name.
    if (IsDuplicate(err)) return Conflict("application " + args.Name + " exists already");
    return StoreFailure(err);
  }
  return JsonResponse(api::ToJson(app));
}

Response listApps(Call& call) {
  std::vector<api::ApplicationInfo> apps;
  if (Error err = call.svc.store->ListApps(call.account.id, &apps)) return StoreFailure(err);
  return ListResponse(apps);
}

Response deleteApp(Call& call) {
  Response bad;
  std::optional<AppRow> app = FindCallerApp(call, &bad);
  if (!app) return bad;
  // The instance IDs are collected before DeleteApp, and RemoveInstances runs only once that
  // delete succeeded; a failed store delete leaves the instances untouched.
  std::vector<InstanceRow> instances;
  if (Error err = call.svc.store->ListAppInstances(app->id, &instances)) return StoreFailure(err);
  std::vector<std::string> ids;
  for (const auto& i : instances) ids.push_back(i.inst.ID);
  if (Error err = call.svc.store->DeleteApp(app->id)) return StoreFailure(err);
  RemoveInstances(call.svc, ids);
  return EmptyResponse();
}

}  // namespace zeph::zephd
