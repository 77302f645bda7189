// The interface of the controller operations through which the commands use the client.
#pragma once

#include <string>

#include "api/context.h"
#include "api/types.h"
#include "base/error.h"

namespace zeph::api {

/// The chunks of a standard-output answer, joined with nothing between them.
inline std::string JoinedLogs(const StdlogsRet& ret) {
  std::string joined;
  for (const std::string& chunk : ret.Logs) joined += chunk;
  return joined;
}

/// Every operation returns null on success, an HTTPError for an error answer, or another error
/// (transport, decoding, argument check). Results are written through the out-pointer.
class apiClient {
 public:
  virtual ~apiClient() = default;
  virtual Error CreateApp(const Context& ctx, const CreateAppArgs& args) = 0;
  virtual Error CreateDeployment(const Context& ctx, const std::string& app,
                                 const CreateDeploymentArgs& args, Deployment* out) = 0;
  virtual Error CreateExec(const Context& ctx, const std::string& app, const std::string& region,
                           const std::string& inst_id, std::string* exec_id) = 0;
  virtual Error CreateRelease(const Context& ctx, const std::string& app,
                              const CreateReleaseArgs& args) = 0;
  virtual Error DeleteApp(const Context& ctx, const std::string& app) = 0;
  virtual Error DeleteDeployment(const Context& ctx, const std::string& app,
                                 const std::string& region, const std::string& id) = 0;
  virtual Error GetAppInstances(const Context& ctx, const std::string& app,
                                const std::string& region, const std::string& deploy_id,
                                ApplicationsInstancesListRet* out) = 0;
  virtual Error GetApps(const Context& ctx, Slice<ApplicationInfo>* out) = 0;
  virtual Error GetDeployment(const Context& ctx, const std::string& app,
                              const std::string& region, const std::string& id,
                              GetApplicationsDeploymentRet* out) = 0;
  virtual Error GetEntriesByApp(const Context& ctx, const std::string& app,
                                const std::string& region, Slice<EntryItem>* out) = 0;
  virtual Error GetImageToken(const Context& ctx, const ImageTokenArg& arg,
                              ImageTokenRet* out) = 0;
  /// `out` stays absent when the answer is empty or "null".
  virtual Error GetLog(const Context& ctx, const GetLogArgs& args,
                       std::optional<GetLogsSearchRet>* out) = 0;
  virtual Error GetReleases(const Context& ctx, const std::string& app,
                            Slice<Release>* out) = 0;
  virtual Error GetStdLogs(const Context& ctx, const std::string& app,
                           const GetAppStdlogsArgs& args, StdlogsRet* out) = 0;
  /// GetStdLogs with the answer's chunks joined as `log std` prints them. A client may fetch
  /// them without holding each chunk apart; this default joins GetStdLogs' list.
  virtual Error GetStdLogsJoined(const Context& ctx, const std::string& app,
                                 const GetAppStdlogsArgs& args, std::string* out) {
    StdlogsRet ret;
    Error err = GetStdLogs(ctx, app, args, &ret);
    *out = JoinedLogs(ret);
    return err;
  }
  virtual Error ListDeployments(const Context& ctx, const std::string& app,
                                const std::string& region, Slice<Deployment>* out) = 0;
  virtual Error ListFlavors(const Context& ctx, Slice<Flavor>* out) = 0;
  virtual Error ListImages(const Context& ctx, Slice<Image>* out) = 0;
  virtual Error ListRegions(const Context& ctx, Slice<Region>* out) = 0;
  virtual Error ResizeExecTTY(const Context& ctx, const std::string& app,
                              const std::string& region, const std::string& inst_id,
                              const std::string& exec_id, int64_t h, int64_t w) = 0;
  virtual Error UpdateDeployment(const Context& ctx, const std::string& app,
                                 const std::string& deploy_id,
                                 const UpdateDeploymentArgs& args) = 0;
};

}  // namespace zeph::api
