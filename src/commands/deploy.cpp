// The deploy group: create, inspect, list, resize and delete deployments.
#include <charconv>
#include <iterator>

#include "api/json_text_order.h"
#include "base/prefetch.h"
#include "commands/format.h"
#include "commands/handlers.h"
#include "commands/vars.h"
#include "output/errors.h"
#include "output/escape.h"
#include "output/qlogger.h"

namespace zeph::commands {

namespace {

// -1 stands for "not given"; any other negative count would wrap into a huge unsigned replica
// count on the wire, so it is refused before anything is sent.
Error checkReplicas() {
  if (depReplica == -1) return output::usageError("expect_replicas can't be empty");
  // For -5 the message reads "invalid expect_replicas -5: the replica count can't be negative".
  if (depReplica < 0) {
    return output::usageError("invalid expect_replicas " + std::to_string(depReplica) +
                              ": the replica count can't be negative");
  }
  return nullptr;
}

}  // namespace

// The replica count is checked before credentials, so a bad flag is reported even without a login.
// The result prints as JSON when that is wanted, else as one line with the new ID.
Error createDeploy(const Command&, const Args& args) {
  const std::string& app = args.at(0);
  if (Error err = checkReplicas()) return err;
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;

  api::CreateDeploymentArgs req;
  req.Release = depReleaseName;
  req.Region = depRegionName;
  // checkReplicas has already ruled out negatives, so a count such as 3 reaches the wire as 3.
  req.Replicas = static_cast<uint64_t>(depReplica);
  api::Deployment dep;
  if (Error err = rc.client->CreateDeployment(rc.ctx, app, req, &dep)) return rpcFailure(rc, err);
  // A true result means the JSON form was printed, so the text line is skipped.
  if (output::TryPrintJson(dep)) return nullptr;
  output::logger().Print("create deploy of " + app +
                         " success, deployID: " + output::escapeControls(dep.ID) + "\n");
  return nullptr;
}

// The ID is required before any login; the region is passed as given, even when empty.
Error getDeploy(const Command&, const Args& args) {
  const std::string& app = args.at(0);
  if (depID.empty()) {
    return output::usageError("missing params, run " + cmdName + " deploy get " + app +
                              " --id <id> --region <region>");
  }
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;
  api::GetApplicationsDeploymentRet dep;
  if (Error err = rc.client->GetDeployment(rc.ctx, app, depRegionName, depID, &dep)) {
    return rpcFailure(rc, err);
  }
  if (output::TryPrintJson(dep)) return nullptr;
  printTable(tableRow({"ID", "Release", "Region", "Replicas", "UpdatedReplicas", "Ctime"}) +
             tableRow({dep.ID, dep.Release, dep.Region, std::to_string(dep.Replicas),
                       std::to_string(dep.Status.UpdatedReplicas), FormatTableTime(dep.Ctime)}));
  return nullptr;
}

// One time-based order of indices serves both the JSON and the table output.
Error listDeploy(const Command&, const Args& args) {
  const std::string& app = args.at(0);
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;
  Slice<api::Deployment> deps;
  if (Error err = rc.client->ListDeployments(rc.ctx, app, depRegionName, &deps)) {
    return rpcFailure(rc, err);
  }
  std::vector<uint32_t> order = deployOrderByTime(deps);
  if (output::jsonOutputWanted()) {
    // The JSON text is produced in chunks through the flush callback rather than as a single
    // string.
    output::printJsonChunks([&](std::string* text, const api::JsonTextFlush& flush) {
      api::WriteJsonText(deps, order, text, flush);
    });
    return nullptr;
  }

  auto& out = output::logger();
  out.Print("list deploys of " + app);
  // An empty list prints a line of its own instead of a header-only table; the JSON path above
  // prints even when the list is empty.
  if (deps.empty()) {
    out.Print("no deployment");
    return nullptr;
  }
  std::string table = tableRow({"ID", "Release", "Region", "Replicas", "Ctime"});
  for (size_t i = 0; i < order.size(); ++i) {
    // The records are visited out of place: ask for the coming ones early.
    if (i + kPrefetchAhead < order.size()) prefetchRecord(deps[order[i + kPrefetchAhead]]);
    const api::Deployment& d = deps[order[i]];
    TimeText when;
    char replicas[24];
    // to_chars writes no terminator; n is the digit count, so 12 replicas give n = 2.
    size_t n = static_cast<size_t>(std::to_chars(replicas, std::end(replicas), d.Replicas).ptr -
                                   replicas);
    appendRow(&table, {d.ID, d.Release, d.Region, std::string_view(replicas, n),
                       FormatTableTime(d.Ctime, &when)});
    // After the first row, space is reserved for the rest; 10 deployments reserve 9 more rows.
    if (i == 0) reserveRows(&table, deps.size() - 1);
  }
  // The records are no longer needed once the table text holds them.
  deps.clear();
  deps.shrink_to_fit();
  printTable(table);
  return nullptr;
}

// Success prints nothing.
Error deleteDeploy(const Command&, const Args& args) {
  const std::string& app = args.at(0);
  if (depID.empty()) {
    return output::usageError("missing params, run " + cmdName + " deploy delete " + app +
                              " --id <id> --region <region> to delete .");
  }
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;
  if (Error err = rc.client->DeleteDeployment(rc.ctx, app, depRegionName, depID)) {
    return rpcFailure(rc, err);
  }
  return nullptr;
}

// The ID and the replica count are both required before any login; the region is sent as given.
Error updateDeploy(const Command&, const Args& args) {
  const std::string& app = args.at(0);
  if (depID.empty()) {
    return output::usageError("missing params, run " + cmdName + " deploy update " + app +
                              " --id <id> --region <region> --expect_replicas <num>");
  }
  if (Error err = checkReplicas()) return err;
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;

  api::UpdateDeploymentArgs req;  // the release stays empty: only the replica count changes
  req.Region = depRegionName;
  req.Replicas = static_cast<uint64_t>(depReplica);
  if (Error err = rc.client->UpdateDeployment(rc.ctx, app, depID, req)) {
    return rpcFailure(rc, err);
  }
  output::logger().Print("update succeed: " + app + ": " + depID);
  return nullptr;
}

}  // namespace zeph::commands
