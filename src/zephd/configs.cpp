// Handlers: named configurations of an application, with per-region overrides and dry runs.
#include "zephd/handlers.h"
#include "zephd/names.h"

namespace zeph::zephd {

namespace {

// Override values are "KEY=VALUE" lines (blank lines and "#" comments skipped) or a JSON
// object of texts. Returns an error description, empty on success.
std::string parseOverride(const std::string& text, TextMap* out) {
  // Parsing with exceptions off gives a discarded value on bad JSON, so any text that is not a
  // JSON object falls through to the line format. For example "[1]" parses but is no object, and
  // it then fails as a line without '='.
  api::Json j = api::Json::parse(text, nullptr, false);
  if (!j.is_discarded() && j.is_object()) {
    for (const auto& [k, v] : j.items()) {
      if (!v.is_string()) return "override value of " + QuoteForMessage(k) + " is not a text";
      (*out)[k] = v.get<std::string>();
    }
    return {};
  }
  // pos may reach text.size() itself so the text after the last newline is read too. "A=1\nB=2"
  // yields "A=1" then "B=2"; a trailing newline yields one last empty line, which is skipped.
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // Moving pos past the end once no newline remains is what ends the loop.
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    // Dropping a trailing carriage return lets CRLF text parse like LF text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    // A line starting with '=' has an empty key and is refused like one with no '='. Only the
    // first '=' splits, so "A=b=c" sets A to "b=c" and "A=" sets A to an empty value. A repeated
    // key keeps its last value.
    if (eq == 0 || eq == std::string::npos) {
      return "override line " + QuoteForMessage(line) + " is not KEY=VALUE";
    }
    (*out)[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return {};
}

// Checks data and overrides and renders the configuration for every region.
std::string render(const Catalogue& catalogue, const api::AppConfig& c,
                   Slice<api::RegionData>* out) {
  for (const auto& [k, v] : c.Data) {
    if (k.empty()) return "a configuration key is empty";
  }
  // Parsed overrides are kept per region name. Several overrides for one region merge into one
  // map, and later keys win.
  std::map<std::string, TextMap> per_region;
  for (const auto& o : c.Overrides) {
    if (!catalogue.FindRegion(o.Region)) return "override for unknown region " + o.Region;
    if (std::string msg = parseOverride(o.Values, &per_region[o.Region]); !msg.empty()) {
      return msg;
    }
  }
  // The output is cleared only after every check has passed, so on error it is left as the caller
  // gave it.
  out->clear();
  out->MakePresent();
  for (const auto& r : catalogue.regions) {
    // Each region starts from the shared Data and its overrides replace or add keys. A region with
    // no override gets an empty map from operator[], so it gets plain Data. With Data {A:1} and
    // "A=2" for r1, r1 renders A=2 and every other region A=1.
    api::RegionData rd{r.Name, c.Data};
    rd.Data.MakePresent();
    for (const auto& [k, v] : per_region[r.Name]) rd.Data[k] = v;
    out->push_back(std::move(rd));
  }
  return {};
}

// The stored configuration named by the second path parameter; 400 or 404 in *bad.
std::optional<api::AppConfig> findConfig(Call& call, const AppRow& app, Response* bad) {
  const std::string& name = call.params.at(1);
  if (std::string msg = CheckName("configuration name", name); !msg.empty()) {
    *bad = InvalidArgs(msg);
    return std::nullopt;
  }
  std::optional<api::AppConfig> config;
  // Callers check only the returned optional; an empty one means *bad holds the 400, 404 or store
  // failure to send.
  if (Error err = call.svc.store->FindConfig(app.id, name, &config)) {
    *bad = StoreFailure(err);
  } else if (!config) {
    *bad = NotFound("configuration " + name + " of " + app.info.Name + " not found");
  }
  return config;
}

}  // namespace

Response listConfigs(Call& call) {
  Response bad;
  std::optional<AppRow> app = FindCallerApp(call, &bad);
  if (!app) return bad;
  std::vector<api::AppConfig> configs;
  if (Error err = call.svc.store->ListConfigs(app->id, &configs)) return StoreFailure(err);
  return ListResponse(configs);
}

Response getConfig(Call& call) {
  Response bad;
  std::optional<AppRow> app = FindCallerApp(call, &bad);
  if (!app) return bad;
  std::optional<api::AppConfig> config = findConfig(call, *app, &bad);
  if (!config) return bad;
  return JsonResponse(api::ToJson(*config));
}

Response createConfig(Call& call) {
  Response bad;
  std::optional<AppRow> app = FindCallerApp(call, &bad);
  if (!app) return bad;
  api::CreateAppConfigArgs args;
  bool dry_run = false;
  if (!DecodeBody(call, &args, &bad)) return bad;
  // Either the dry_run query flag or the body's DryRun makes this a dry run. It still validates,
  // renders and answers, but writes nothing.
  if (!ParseFlag(call.Query("dry_run"), &dry_run, "dry_run", &bad)) return bad;
  if (std::string msg = CheckName("configuration name", args.Name); !msg.empty()) {
    return InvalidArgs(msg);
  }
  api::CreateAppConfigRet ret;
  ret.Name = args.Name;
  ret.Data = args.Data;
  ret.Data.MakePresent();
  ret.Overrides = args.Overrides;
  ret.Overrides.MakePresent();
  // On creation both timestamps are the same instant.
  ret.CreateAt = ret.UpdateAt = Timestamp::Now();
  if (std::string msg = render(*call.svc.catalogue, ret, &ret.Rendered); !msg.empty()) {
    return InvalidArgs(msg);
  }
  if (!dry_run && !args.DryRun) {
    if (Error err = call.svc.store->CreateConfig(app->id, ret)) {
      if (IsDuplicate(err)) return Conflict("configuration " + args.Name + " exists already");
      return StoreFailure(err);
    }
  }
  return JsonResponse(api::ToJson(ret));
}

Response updateConfig(Call& call) {
  Response bad;
  std::optional<AppRow> app = FindCallerApp(call, &bad);
  if (!app) return bad;
  std::optional<api::AppConfig> config = findConfig(call, *app, &bad);
  if (!config) return bad;
  api::UpdateAppConfigArgs args;
  bool dry_run = false;
  if (!DecodeBody(call, &args, &bad)) return bad;
  if (!ParseFlag(call.Query("dry_run"), &dry_run, "dry_run", &bad)) return bad;
  api::CreateAppConfigRet ret;
  // Copying the stored config into the base part keeps its name and CreateAt. Data and Overrides
  // are then replaced wholesale by the request, not merged.
  static_cast<api::AppConfig&>(ret) = *config;
  ret.Data = args.Data;
  ret.Data.MakePresent();
  ret.Overrides = args.Overrides;
  ret.Overrides.MakePresent();
  ret.UpdateAt = Timestamp::Now();
  if (std::string msg = render(*call.svc.catalogue, ret, &ret.Rendered); !msg.empty()) {
    return InvalidArgs(msg);
  }
  // Here only the query flag decides whether the store is written.
  if (!dry_run) {
    if (Error err = call.svc.store->UpdateConfig(app->id, ret)) return StoreFailure(err);
  }
  return JsonResponse(api::ToJson(ret));
}

Response deleteConfig(Call& call) {
  Response bad;
  std::optional<AppRow> app = FindCallerApp(call, &bad);
  if (!app) return bad;
  std::optional<api::AppConfig> config = findConfig(call, *app, &bad);
  if (!config) return bad;
  bool found = false;
  // The configuration was found just above, so it is deleted by its stored name.
  if (Error err = call.svc.store->DeleteConfig(app->id, config->Name, &found)) {
    return StoreFailure(err);
  }
  return EmptyResponse();
}

}  // namespace zeph::zephd
