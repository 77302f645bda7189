// The controller client: one method per controller operation, every request signed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/api_client.h"
#include "api/context.h"
#include "api/rpc_client.h"
#include "api/signing.h"
#include "api/types.h"
#include "base/error.h"

namespace zeph::api {

/// What a controller client is built from.
struct Config {
  std::string AccessKey;
  std::string SecretKey;
  std::string Host;  // scheme and host, optionally a port, no trailing slash
};

/// An ErrorInfo becomes an HTTPError with its code, word and description; any other error (or
/// success) is returned unchanged.
Error ToHTTPError(Error err);

/// Each operation builds "<Host>/v1<route>" with every argument escaped into exactly one path
/// segment or query value, sends it through the call layer (which signs it), and decodes a 200
/// answer into the out-parameter; "null" or an empty answer leaves a list absent. An error
/// answer is returned as HTTPError (code, error word, description); transport, signing and
/// decoding failures are returned unchanged. No operation retries. The call-layer operations
/// (Call, Do, Get, ...) are available unchanged.
class Client : public apiClient, public rpc::Client {
 public:
  static constexpr const char* ApiPrefix = "/v1";

  /// Performs no request and cannot fail.
  explicit Client(const Config& config);

  const std::string& Host() const { return host_; }

  Error CreateApp(const Context& ctx, const CreateAppArgs& args) override;
  Error CreateDeployment(const Context& ctx, const std::string& app,
                         const CreateDeploymentArgs& args, Deployment* out) override;
  /// POST without body; the answer is a JSON text, the exec id.
  Error CreateExec(const Context& ctx, const std::string& app, const std::string& region,
                   const std::string& inst_id, std::string* exec_id) override;
  Error CreateRelease(const Context& ctx, const std::string& app,
                      const CreateReleaseArgs& args) override;
  Error DeleteApp(const Context& ctx, const std::string& app) override;
  Error DeleteDeployment(const Context& ctx, const std::string& app, const std::string& region,
                         const std::string& id) override;
  Error GetAppInstances(const Context& ctx, const std::string& app, const std::string& region,
                        const std::string& deploy_id, ApplicationsInstancesListRet* out) override;
  Error GetApps(const Context& ctx, Slice<ApplicationInfo>* out) override;
  Error GetDeployment(const Context& ctx, const std::string& app, const std::string& region,
                      const std::string& id, GetApplicationsDeploymentRet* out) override;
  /// Fails with "app can't be empty" / "region can't be empty" before sending anything.
  Error GetEntriesByApp(const Context& ctx, const std::string& app, const std::string& region,
                        Slice<EntryItem>* out) override;
  /// Query image_name then scope, in that order; the name is not checked.
  Error GetImageToken(const Context& ctx, const ImageTokenArg& arg, ImageTokenRet* out) override;
  /// Query from, instance_id, keyword, size, to, type: always all six.
  Error GetLog(const Context& ctx, const GetLogArgs& args,
               std::optional<GetLogsSearchRet>* out) override;
  Error GetReleases(const Context& ctx, const std::string& app, Slice<Release>* out) override;
  /// Query instance_id, [limit_bytes], region, [tail]; tail and limit_bytes only when not 0.
  Error GetStdLogs(const Context& ctx, const std::string& app, const GetAppStdlogsArgs& args,
                   StdlogsRet* out) override;
  /// The same request; the chunks are joined straight from the answer's text.
  Error GetStdLogsJoined(const Context& ctx, const std::string& app,
                         const GetAppStdlogsArgs& args, std::string* out) override;
  Error ListDeployments(const Context& ctx, const std::string& app, const std::string& region,
                        Slice<Deployment>* out) override;
  Error ListFlavors(const Context& ctx, Slice<Flavor>* out) override;
  Error ListImages(const Context& ctx, Slice<Image>* out) override;
  Error ListRegions(const Context& ctx, Slice<Region>* out) override;
  Error ResizeExecTTY(const Context& ctx, const std::string& app, const std::string& region,
                      const std::string& inst_id, const std::string& exec_id, int64_t h,
                      int64_t w) override;
  Error UpdateDeployment(const Context& ctx, const std::string& app, const std::string& deploy_id,
                         const UpdateDeploymentArgs& args) override;

  Error DeleteInstance(const Context& ctx, const std::string& app, const std::string& deploy,
                       const std::string& region, const std::string& id);
  /// Query from, instance_id, metric, region, release_ver, step, to: always all seven.
  Error GetMonitors(const Context& ctx, const std::string& app, const GetMonitorsArg& arg,
                    Slice<PrometheusQueryData>* out);
  Error CreateEntry(const Context& ctx, const std::string& app, const CreateEntryArg& arg);
  /// Needs app, entryID and region (checked in that order) but sends no region.
  Error DeleteEntry(const Context& ctx, const std::string& app, const std::string& entry_id,
                    const std::string& region);
  /// The configuration operations send the JSON body "null" when they have no argument record.
  Error GetAppConfig(const Context& ctx, const std::string& app, const std::string& config_name,
                     std::optional<AppConfig>* out);
  Error ListAppConfig(const Context& ctx, const std::string& app, Slice<AppConfig>* out);
  Error CreateAppConfig(const Context& ctx, const std::string& app,
                        const std::optional<CreateAppConfigArgs>& args, bool dry_run,
                        std::optional<CreateAppConfigRet>* out);
  Error UpdateAppConfig(const Context& ctx, const std::string& app, const std::string& config_name,
                        const std::optional<UpdateAppConfigArgs>& args, bool dry_run,
                        std::optional<UpdateAppConfigRet>* out);
  Error DeleteAppConfig(const Context& ctx, const std::string& app, const std::string& config_name);

 private:
  Client(const Config& config, std::shared_ptr<const Mac> mac);
  /// Host + "/v1" + `route`.
  std::string Url(const std::string& route) const;

  /// Runs `call` with a fresh T as destination, stores that T in *out (also on failure) and
  /// converts the error.
  template <class T, class F>
  static Error Decoded(T* out, F&& call) {
    T ret;
    Error err = call(rpc::Into(&ret));
    *out = std::move(ret);
    return ToHTTPError(err);
  }
  /// GET of `route` decoded into *out.
  template <class T>
  Error GetInto(const Context& ctx, const std::string& route, T* out) {
    return Decoded(out, [&](const rpc::Dest& dest) { return Call(ctx, dest, "GET", Url(route)); });
  }

  std::string host_;
  std::shared_ptr<const Mac> mac_;
};

/// A controller client for `config`.
std::shared_ptr<Client> New(const Config& config);

}  // namespace zeph::api
