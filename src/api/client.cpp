// Controller client: construction and the operations on applications, regions, flavors,
// releases, deployments and instances.
#include "api/client.h"

#include "api/http_error.h"
#include "api/url.h"

namespace zeph::api {

using rpc::Dest;

Error ToHTTPError(Error err) {
  if (auto info = As<ErrorInfo>(err)) {
    // The HTTPError keeps the status code, the error word and the description. A 404 answer
    // {"error":"NotFound","desc":"no such app"} becomes Code 404, Err "NotFound" and Desc "no such
    // app". A plain-text 404 gives an empty Err and Desc.
    return std::make_shared<HTTPError>(info->Code, info->Err, info->Desc);
  }
  // A null Error and any failure that is not an ErrorInfo pass through as they are. Callers can
  // therefore use As<HTTPError> to tell a controller answer from a local failure.
  return err;
}

// The Mac is built once from the configured key pair and shared by every request this client
// signs.
Client::Client(const Config& config)
    : Client(config, std::make_shared<const Mac>(Mac{config.AccessKey, config.SecretKey})) {}

// Base classes are constructed before members, whatever the order of the initializer list. So the
// hook's copy of `mac` is made before `mac_` takes it by move, and the hook keeps the Mac alive on
// its own.
Client::Client(const Config& config, std::shared_ptr<const Mac> mac)
    : rpc::Client([mac](Request& req) { return SignRequest(*mac, req); }),
      host_(config.Host),
      mac_(std::move(mac)) {}

std::shared_ptr<Client> New(const Config& config) { return std::make_shared<Client>(config); }

std::string Client::Url(const std::string& route) const { return host_ + ApiPrefix + route; }

namespace {

// PathEscape keeps the name to a single segment, so "a/b?c" becomes "a%2Fb%3Fc".
std::string AppRoute(const std::string& app) { return "/applications/" + PathEscape(app); }

std::string DeploymentRoute(const std::string& app, const std::string& id) {
  // The app and the id are escaped separately, so id "d 1" gives
  // "/applications/web/deployments/d%201".
  return AppRoute(app) + "/deployments/" + PathEscape(id);
}

// An empty region still yields "?region=". A region "z&y=1" becomes "?region=z%26y%3D1", so it
// cannot add parameters of its own.
std::string RegionQuery(const std::string& region) { return "?region=" + QueryEscape(region); }

// Query instance_id, [limit_bytes], region, [tail]; tail and limit_bytes only when not 0.
std::string StdLogsRoute(const std::string& app, const GetAppStdlogsArgs& args) {
  // EncodeQuery sorts the keys. Args {"i1","z0",20,4096} give
  // "instance_id=i1&limit_bytes=4096&region=z0&tail=20", and with both numbers 0 only instance_id
  // and region remain.
  QueryPairs pairs = {{"instance_id", args.InstanceID}, {"region", args.Region}};
  if (args.Tail != 0) pairs.emplace_back("tail", std::to_string(args.Tail));
  if (args.LimitBytes != 0) pairs.emplace_back("limit_bytes", std::to_string(args.LimitBytes));
  return AppRoute(app) + "/stdlogs?" + EncodeQuery(std::move(pairs));
}

std::string ConfigRoute(const std::string& app, const std::string& name) {
  return AppRoute(app) + "/configs/" + PathEscape(name);
}

// The flag is always sent explicitly, false included.
std::string DryRunQuery(bool dry_run) { return dry_run ? "?dry_run=true" : "?dry_run=false"; }

}  // namespace

Error Client::CreateApp(const Context& ctx, const CreateAppArgs& args) {
  // A default Dest is passed instead of rpc::Into, so the answer body is not decoded; only the
  // converted error reaches the caller.
  return ToHTTPError(CallWithJson(ctx, Dest(), "POST", Url("/applications"), ToJson(args)));
}

Error Client::DeleteApp(const Context& ctx, const std::string& app) {
  return ToHTTPError(Call(ctx, Dest(), "DELETE", Url(AppRoute(app))));
}

// GetInto replaces *out even when the answer is "null" or empty. A stale list then ends up absent
// rather than keeping its old entries.
Error Client::GetApps(const Context& ctx, Slice<ApplicationInfo>* out) {
  return GetInto(ctx, "/applications", out);
}

Error Client::ListFlavors(const Context& ctx, Slice<Flavor>* out) {
  return GetInto(ctx, "/flavors", out);
}

Error Client::ListRegions(const Context& ctx, Slice<Region>* out) {
  return GetInto(ctx, "/regions", out);
}

Error Client::CreateRelease(const Context& ctx, const std::string& app,
                            const CreateReleaseArgs& args) {
  // The body is ToJson(args) with unset fields included. Name "r1" alone gives
  // {"name":"r1","image":"","flavor":"","health_check":{}}.
  return ToHTTPError(
      CallWithJson(ctx, Dest(), "POST", Url(AppRoute(app) + "/releases"), ToJson(args)));
}

Error Client::GetReleases(const Context& ctx, const std::string& app, Slice<Release>* out) {
  return GetInto(ctx, AppRoute(app) + "/releases", out);
}

Error Client::CreateDeployment(const Context& ctx, const std::string& app,
                               const CreateDeploymentArgs& args, Deployment* out) {
  // Decoded is used directly because this POST carries a body. *out receives a default Deployment
  // if the call fails.
  return Decoded(out, [&](const Dest& dest) {
    return CallWithJson(ctx, dest, "POST", Url(AppRoute(app) + "/deployments"), ToJson(args));
  });
}

Error Client::UpdateDeployment(const Context& ctx, const std::string& app,
                               const std::string& deploy_id, const UpdateDeploymentArgs& args) {
  // The region travels inside the JSON args, not in the query. An empty region is sent as "".
  return ToHTTPError(
      CallWithJson(ctx, Dest(), "PUT", Url(DeploymentRoute(app, deploy_id)), ToJson(args)));
}

Error Client::ListDeployments(const Context& ctx, const std::string& app, const std::string& region,
                              Slice<Deployment>* out) {
  return GetInto(ctx, AppRoute(app) + "/deployments" + RegionQuery(region), out);
}

Error Client::GetDeployment(const Context& ctx, const std::string& app, const std::string& region,
                            const std::string& id, GetApplicationsDeploymentRet* out) {
  return GetInto(ctx, DeploymentRoute(app, id) + RegionQuery(region), out);
}

Error Client::DeleteDeployment(const Context& ctx, const std::string& app,
                               const std::string& region, const std::string& id) {
  // Unlike the update, delete names the region in the query string.
  return ToHTTPError(
      Call(ctx, Dest(), "DELETE", Url(DeploymentRoute(app, id) + RegionQuery(region))));
}

Error Client::GetAppInstances(const Context& ctx, const std::string& app, const std::string& region,
                              const std::string& deploy_id, ApplicationsInstancesListRet* out) {
  return GetInto(ctx, DeploymentRoute(app, deploy_id) + "/instances" + RegionQuery(region), out);
}

Error Client::DeleteInstance(const Context& ctx, const std::string& app, const std::string& deploy,
                             const std::string& region, const std::string& id) {
  // The instance id is escaped as a path segment, so "i#1" becomes "i%231" and cannot start a URL
  // fragment.
  return ToHTTPError(Call(
      ctx, Dest(), "DELETE",
      Url(DeploymentRoute(app, deploy) + "/instances/" + PathEscape(id) + RegionQuery(region))));
}

// ---- images, logs, terminal exec, entries, configurations, monitoring ----

Error Client::GetImageToken(const Context& ctx, const ImageTokenArg& arg, ImageTokenRet* out) {
  // A fixed order, not the sorted one of EncodeQuery.
  return GetInto(
      ctx,
      "/images/token?image_name=" + QueryEscape(arg.ImageName) + "&scope=" + QueryEscape(arg.Scope),
      out);
}

Error Client::ListImages(const Context& ctx, Slice<Image>* out) {
  return GetInto(ctx, "/images", out);
}

Error Client::GetLog(const Context& ctx, const GetLogArgs& args,
                     std::optional<GetLogsSearchRet>* out) {
  // All six keys are always sent, with empty values written as "key=". With From "2024-01-01
  // 00:00" the query starts "from=2024-01-01+00%3A00", because QueryEscape writes a space as '+'.
  std::string query = EncodeQuery({{"from", args.From},
                                   {"to", args.To},
                                   {"instance_id", args.InstanceID},
                                   {"keyword", args.Keyword},
                                   {"size", args.Size},
                                   {"type", args.Type}});
  // Here release and region are path segments, whereas the other region-scoped reads pass the
  // region in the query.
  return GetInto(ctx,
                 AppRoute(args.App) + "/releases/" + PathEscape(args.Release) + "/regions/" +
                     PathEscape(args.Region) + "/logs/search?" + query,
                 out);
}

Error Client::GetStdLogs(const Context& ctx, const std::string& app, const GetAppStdlogsArgs& args,
                         StdlogsRet* out) {
  return GetInto(ctx, StdLogsRoute(app, args), out);
}

Error Client::GetStdLogsJoined(const Context& ctx, const std::string& app,
                               const GetAppStdlogsArgs& args, std::string* out) {
  // `joined` stays empty unless a finisher callback fills it. It is still moved into *out on
  // failure, so earlier content is always replaced.
  std::string joined;
  // The answer is checked while it arrives; once whole, joining it is a single pass.
  auto checker = std::make_shared<TextListChecker>("logs");
  // The Dest pairs a completion callback with a progress callback. The checker is a shared_ptr so
  // both lambdas see the same streaming state.
  Dest dest(
      [&joined, checker](std::string& body) {
        // When either path reports success, `body` already holds the joined text and is moved out
        // without building a StdlogsRet. JoinTextsInPlace is tried only if the streaming checker
        // could not finish.
        if (checker->Finish(&body) || JoinTextsInPlace(&body, "logs")) {
          joined = std::move(body);
          return Error();
        }
        // The fallback is a full decode. Answers the fast paths do not accept, such as
        // {"logs":["a",2]} or "{oops", then give the same text or error as GetStdLogs.
        StdlogsRet ret;
        if (Error err = DecodeBody(body, &ret)) return err;
        joined = JoinedLogs(ret);
        return Error();
      },
      [checker](std::string_view so_far, size_t) {
        // Each progress call hands over the whole body received so far; the second argument is
        // ignored.
        checker->Feed(so_far);
        return size_t{0};
      });
  // This uses the same route as GetStdLogs, so both operations send an identical request.
  Error err = Call(ctx, dest, "GET", Url(StdLogsRoute(app, args)));
  *out = std::move(joined);
  return ToHTTPError(err);
}

Error Client::CreateExec(const Context& ctx, const std::string& app, const std::string& region,
                         const std::string& inst_id, std::string* exec_id) {
  std::string route = AppRoute(app) + "/regions/" + PathEscape(region) + "/instances/" +
                      PathEscape(inst_id) + "/exec";
  // There is no body. The answer must be a JSON string: "exec-42" yields exec-42, and 42 is a
  // decoding failure rather than an HTTPError.
  return Decoded(exec_id, [&](const Dest& dest) { return Call(ctx, dest, "POST", Url(route)); });
}

Error Client::ResizeExecTTY(const Context& ctx, const std::string& app, const std::string& region,
                            const std::string& inst_id, const std::string& exec_id, int64_t h,
                            int64_t w) {
  std::string route = AppRoute(app) + "/regions/" + PathEscape(region) + "/instances/" +
                      PathEscape(inst_id) + "/exec/" + PathEscape(exec_id) + "/resize";
  // `h` and `w` are not checked: 24 and -1 are sent as {"h":24,"w":-1}.
  return ToHTTPError(CallWithJson(ctx, Dest(), "POST", Url(route), ToJson(WindowSize{h, w})));
}

Error Client::CreateEntry(const Context& ctx, const std::string& app, const CreateEntryArg& arg) {
  // Empty optional members of the argument serialize as null.
  return ToHTTPError(
      CallWithJson(ctx, Dest(), "POST", Url(AppRoute(app) + "/entries"), ToJson(arg)));
}

Error Client::GetEntriesByApp(const Context& ctx, const std::string& app, const std::string& region,
                              Slice<EntryItem>* out) {
  // These checks run before any URL is built, so a failing call sends nothing.
  if (app.empty()) return Errorf("app can't be empty");
  if (region.empty()) return Errorf("region can't be empty");
  return GetInto(ctx, AppRoute(app) + "/entries" + RegionQuery(region), out);
}

Error Client::DeleteEntry(const Context& ctx, const std::string& app, const std::string& entry_id,
                          const std::string& region) {
  // The checks run in the order app, entryID, region, and the first empty one is reported. The
  // region is required even though the URL does not carry it.
  if (app.empty()) return Errorf("app can't be empty");
  if (entry_id.empty()) return Errorf("entryID can't be empty");
  if (region.empty()) return Errorf("region can't be empty");
  return ToHTTPError(
      Call(ctx, Dest(), "DELETE", Url(AppRoute(app) + "/entries/" + PathEscape(entry_id))));
}

Error Client::GetAppConfig(const Context& ctx, const std::string& app,
                           const std::string& config_name, std::optional<AppConfig>* out) {
  return Decoded(out, [&](const Dest& dest) {
    // CallWithJson with Json(nullptr) makes even this GET send Content-Type application/json and
    // the body "null".
    return CallWithJson(ctx, dest, "GET", Url(ConfigRoute(app, config_name)), Json(nullptr));
  });
}

Error Client::ListAppConfig(const Context& ctx, const std::string& app, Slice<AppConfig>* out) {
  return Decoded(out, [&](const Dest& dest) {
    return CallWithJson(ctx, dest, "GET", Url(AppRoute(app) + "/configs"), Json(nullptr));
  });
}

Error Client::CreateAppConfig(const Context& ctx, const std::string& app,
                              const std::optional<CreateAppConfigArgs>& args, bool dry_run,
                              std::optional<CreateAppConfigRet>* out) {
  return Decoded(out, [&](const Dest& dest) {
    // The query flag comes from `dry_run` and the body from `args` alone. With `args` absent the
    // body is "null".
    return CallWithJson(ctx, dest, "POST", Url(AppRoute(app) + "/configs" + DryRunQuery(dry_run)),
                        args ? ToJson(*args) : Json(nullptr));
  });
}

Error Client::UpdateAppConfig(const Context& ctx, const std::string& app,
                              const std::string& config_name,
                              const std::optional<UpdateAppConfigArgs>& args, bool dry_run,
                              std::optional<UpdateAppConfigRet>* out) {
  return Decoded(out, [&](const Dest& dest) {
    return CallWithJson(ctx, dest, "PUT", Url(ConfigRoute(app, config_name) + DryRunQuery(dry_run)),
                        args ? ToJson(*args) : Json(nullptr));
  });
}

Error Client::DeleteAppConfig(const Context& ctx, const std::string& app,
                              const std::string& config_name) {
  // Even a DELETE sends the JSON body "null" here.
  return ToHTTPError(
      CallWithJson(ctx, Dest(), "DELETE", Url(ConfigRoute(app, config_name)), Json(nullptr)));
}

Error Client::GetMonitors(const Context& ctx, const std::string& app, const GetMonitorsArg& arg,
                          Slice<PrometheusQueryData>* out) {
  // All seven keys are always sent and sorted. A default argument gives
  // "from=&instance_id=&metric=&region=&release_ver=&step=&to=". Note that arg.Release goes under
  // the key release_ver.
  std::string query = EncodeQuery({{"metric", arg.Metric},
                                   {"from", arg.From},
                                   {"to", arg.To},
                                   {"step", arg.Step},
                                   {"instance_id", arg.InstanceID},
                                   {"region", arg.Region},
                                   {"release_ver", arg.Release}});
  return GetInto(ctx, AppRoute(app) + "/monitors?" + query, out);
}

}  // namespace zeph::api
