// instance list: the instances of one deployment, or of every deployment of an application.
#include <algorithm>

#include "commands/format.h"
#include "commands/handlers.h"
#include "commands/vars.h"
#include "output/errors.h"
#include "output/qlogger.h"

namespace zeph::commands {

namespace {

// The IP column appears only when withIPs is set. Each instance adds one row, and printTable
// aligns the columns.
void printInstances(const Slice<api::AppsInstance>& list, bool withIPs) {
  std::string table = withIPs ? tableRow({"ID", "Ctime", "Status", "IP"})
                              : tableRow({"ID", "Ctime", "Status"});
  for (const api::AppsInstance& in : list) {
    std::string ctime = FormatTableTime(in.Ctime);
    table += withIPs ? tableRow({in.ID, ctime, in.Status, in.IPs})
                     : tableRow({in.ID, ctime, in.Status});
  }
  printTable(table);
}

// Every instance of every deployment, the deployments taken oldest first. The first failing
// call fails the whole listing.
Error listAllInstances(const ReqClient& rc, const std::string& app) {
  // Lists the application's deployments in the region given by --region; the deployment IDs then
  // drive one instance call each.
  Slice<api::Deployment> deps;
  if (Error err = rc.client->ListDeployments(rc.ctx, app, instanceRegionName, &deps)) {
    return rpcFailure(rc, err);
  }
  Slice<api::AppsInstance> all;
  // deployOrderByTime yields indices into deps, oldest deployment first, and leaves deps itself
  // unreordered.
  for (uint32_t at : deployOrderByTime(deps)) {
    const api::Deployment& d = deps[at];
    api::ApplicationsInstancesListRet ret;
    if (Error err = rc.client->GetAppInstances(rc.ctx, app, instanceRegionName, d.ID, &ret)) {
      return rpcFailure(rc, err);
    }
    // Appending keeps the deployment order and, within each deployment, the order the server
    // returned.
    std::move(ret.Instances.begin(), ret.Instances.end(), std::back_inserter(all));
  }
  // When JSON output is selected the combined list is printed as JSON and no table is drawn.
  if (output::TryPrintJson(all)) return nullptr;
  // The combined listing never shows the IP column.
  printInstances(all, false);
  return nullptr;
}

Error listDeployInstances(const ReqClient& rc, const std::string& app) {
  api::ApplicationsInstancesListRet ret;
  if (Error err =
          rc.client->GetAppInstances(rc.ctx, app, instanceRegionName, instanceDeployID, &ret)) {
    return rpcFailure(rc, err);
  }
  if (output::TryPrintJson(ret.Instances)) return nullptr;
  output::logger().Print("App: " + app + "\nDeployID: " + instanceDeployID);
  // One instance with IPs is enough to add the column for all rows; for example, with three
  // instances and one IP list, two rows get empty cells.
  bool anyIPs = std::any_of(ret.Instances.begin(), ret.Instances.end(),
                            [](const api::AppsInstance& in) { return !in.IPs.empty(); });
  printInstances(ret.Instances, anyIPs);
  return nullptr;
}

}  // namespace

Error listInstanceRun(const Command&, const Args& args) {
  const std::string& app = args.at(0);
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;
  // --all takes precedence, so a --deploy given with it is ignored.
  if (instanceAll) return listAllInstances(rc, app);
  if (!instanceDeployID.empty()) return listDeployInstances(rc, app);
  // With neither --all nor --deploy there is nothing to list, and the usage error names the
  // missing options.
  return output::usageError("missing params, run zephctl instance list " + app +
                            " --deploy <deployID> --region <region>");
}

}  // namespace zeph::commands
