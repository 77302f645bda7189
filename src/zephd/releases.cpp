// Handlers: releases of an application.
#include "zephd/handlers.h"
#include "zephd/names.h"

namespace zeph::zephd {

namespace {

// Empty when the image reference is acceptable: a valid name that carries a tag.
std::string checkImage(const std::string& image) {
  // The reference first goes through ImageTokenArg's own check with its second field left empty;
  // the releases tests show upper case and an empty image refused here.
  api::ImageTokenArg ref{image, ""};
  auto [ok, msg] = ref.Check();
  if (!ok) return "image " + QuoteForMessage(image) + ": " + msg;
  size_t slash = image.rfind('/');
  // A tag is a colon after the last slash, so a port in a registry host does not count.
  // "team/web:1.0" passes, "host:5000/web" is refused, and "web", which has no slash, is searched
  // from the start and refused.
  if (image.find(':', slash == std::string::npos ? 0 : slash) == std::string::npos) {
    return "image " + QuoteForMessage(image) + " must carry a tag, as in name:1.0";
  }
  return {};
}

// Returns the first problem found, checking name, image, flavor, port, log paths, environment keys
// and configuration files in that order. An empty result means every check passed.
std::string checkReleaseArgs(const api::CreateReleaseArgs& a, const Catalogue& catalogue) {
  if (std::string msg = CheckName("release name", a.Name); !msg.empty()) return msg;
  if (std::string msg = checkImage(a.Image); !msg.empty()) return msg;
  if (!catalogue.FindFlavor(a.Flavor)) return "unknown flavor " + QuoteForMessage(a.Flavor);
  if (a.Port > 65535) return "port " + std::to_string(a.Port) + " is out of range";
  for (const auto& p : a.LogFilePaths) {
    if (p.empty() || p[0] != '/') return "log file path " + QuoteForMessage(p) + " is not absolute";
  }
  for (const auto& e : a.Env) {
    if (e.Key.empty()) return "an environment variable without a key";
  }
  if (a.Config) {
    for (const auto& f : a.Config->Files) {
      // A file name must be one path component other than "." or "..", so "../x" is refused.
      if (f.Filename.empty() || f.Filename.find('/') != std::string::npos || f.Filename == "." ||
          f.Filename == "..") {
        return "configuration file name " + QuoteForMessage(f.Filename) + " is invalid";
      }
      if (f.MountPath.empty() || f.MountPath[0] != '/') {
        return "mount path " + QuoteForMessage(f.MountPath) + " is not absolute";
      }
    }
  }
  return {};
}

api::Release toRelease(const api::CreateReleaseArgs& a) {
  api::Release r;
  r.Name = a.Name;
  r.Desc = a.Desc;
  r.Image = a.Image;
  r.Flavor = a.Flavor;
  r.Port = a.Port;
  // The creation time is stamped here and is never taken from the request.
  r.Ctime = Timestamp::Now();
  r.Command = a.Command;
  r.Args = a.Args;
  // A health check with an empty path and zero timeout counts as none, so a body with
  // "health_check":{} stores a release without one.
  if (!a.HealthCk.Path.empty() || a.HealthCk.Timeout != 0) r.HealthCk = a.HealthCk;
  r.Env = a.Env;
  r.LogFilePaths = a.LogFilePaths;
  r.Config = a.Config;
  return r;
}

}  // namespace

// The caller's application is looked up before the body is decoded, so another account's
// application answers 404 whatever the body holds. Only then are the arguments checked and the
// release stored, with a duplicate name turned into 409.
Response createRelease(Call& call) {
  Response bad;
  std::optional<AppRow> app = FindCallerApp(call, &bad);
  if (!app) return bad;
  api::CreateReleaseArgs args;
  if (!DecodeBody(call, &args, &bad)) return bad;
  if (std::string msg = checkReleaseArgs(args, *call.svc.catalogue); !msg.empty()) {
    return InvalidArgs(msg);
  }
  api::Release release = toRelease(args);
  if (Error err = call.svc.store->CreateRelease(app->id, release)) {
    if (IsDuplicate(err)) {
      return Conflict("release " + args.Name + " of " + app->info.Name + " exists already");
    }
    return StoreFailure(err);
  }
  return JsonResponse(api::ToJson(release));
}

Response listReleases(Call& call) {
  Response bad;
  std::optional<AppRow> app = FindCallerApp(call, &bad);
  if (!app) return bad;
  std::vector<api::Release> releases;
  if (Error err = call.svc.store->ListReleases(app->id, &releases)) return StoreFailure(err);
  return ListResponse(releases);
}

}  // namespace zeph::zephd
