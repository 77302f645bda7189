// Handlers: entries, one per application and region; the region names the entry.
#include "zephd/handlers.h"
#include "zephd/names.h"

namespace zeph::zephd {

// Creates the entry of a region or replaces its access rules.
Response createEntry(Call& call) {
  Response bad;
  std::optional<AppRow> app = FindCallerApp(call, &bad);
  if (!app) return bad;
  api::CreateEntryArg args;
  if (!DecodeBody(call, &args, &bad)) return bad;
  // The region is checked against the catalogue before anything is stored.
  if (!call.svc.catalogue->FindRegion(args.Region)) {
    return InvalidArgs("unknown region " + QuoteForMessage(args.Region));
  }
  api::EntryItem entry;
  entry.Application = app->info.Name;
  entry.Region = args.Region;
  // The domain joins the application name, the region and the configured base domain with dots.
  entry.Domain = app->info.Name + "." + args.Region + "." + call.svc.settings.base_domain;
  entry.Service = args.Service;
  entry.Async = args.Async;
  entry.Ctime = Timestamp::Now();
  if (Error err = call.svc.store->PutEntry(app->id, entry)) return StoreFailure(err);
  std::vector<api::EntryItem> stored;
  // The answer is read back from the store, so it shows what was stored; an empty read-back
  // becomes an internal error.
  if (Error err = call.svc.store->ListEntries(app->id, args.Region, &stored)) {
    return StoreFailure(err);
  }
  if (stored.empty()) return InternalError("the entry was not recorded");
  return JsonResponse(api::ToJson(stored.front()));
}

Response listEntries(Call& call) {
  Response bad;
  std::optional<AppRow> app = FindCallerApp(call, &bad);
  if (!app) return bad;
  std::string region;
  if (!RegionQuery(call, &region, &bad)) return bad;
  std::vector<api::EntryItem> entries;
  if (Error err = call.svc.store->ListEntries(app->id, region, &entries)) {
    return StoreFailure(err);
  }
  return ListResponse(entries);
}

Response deleteEntry(Call& call) {
  Response bad;
  std::optional<AppRow> app = FindCallerApp(call, &bad);
  if (!app) return bad;
  // The region comes from the second path parameter and is not checked against the catalogue; an
  // unknown region simply matches no entry and yields 404.
  const std::string& region = call.params.at(1);
  bool found = false;
  if (Error err = call.svc.store->DeleteEntry(app->id, region, &found)) return StoreFailure(err);
  if (!found) return NotFound("entry " + QuoteForMessage(region) + " not found");
  return EmptyResponse();
}

}  // namespace zeph::zephd
