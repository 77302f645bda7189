// Handlers: log search, standard-output logs and monitoring series.
#include <charconv>

#include "zephd/handlers.h"
#include "zephd/names.h"

namespace zeph::zephd {

namespace {

// Parses an optional decimal query value; false with a 400 answer in *bad when malformed.
bool queryNumber(const Call& call, const char* key, int64_t* out, Response* bad) {
  std::string v = call.Query(key);
  *out = 0;
  if (v.empty()) return true;
  // from_chars accepts a leading minus but no plus or blanks; "12x" fails the end check.
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), *out);
  if (ec != std::errc() || end != v.data() + v.size()) {
    *bad = InvalidArgs(std::string(key) + " must be a decimal number");
    return false;
  }
  return true;
}

}  // namespace

Response searchLogs(Call& call) {
  Response bad;
  std::optional<AppRow> app = FindCallerApp(call, &bad);
  if (!app) return bad;
  LogQuery q{app->info.Name, call.params.at(1), call.params.at(2), call.Query("from"),
             call.Query("to"), call.Query("instance_id"), call.Query("keyword"),
             call.Query("size"), call.Query("type")};
  // The region is checked before the release lookup, so an unknown region answers 400 even when
  // the release is missing too.
  if (!call.svc.catalogue->FindRegion(q.region)) {
    return InvalidArgs("unknown region " + QuoteForMessage(q.region));
  }
  std::optional<api::Release> release;
  // The release is looked up under this application's id, so another application's release reads
  // as not found.
  if (Error err = call.svc.store->FindRelease(app->id, q.release, &release)) {
    return StoreFailure(err);
  }
  if (!release) return NotFound("release " + QuoteForMessage(q.release) + " not found");
  int64_t n = 0;
  // The loop only rejects malformed numbers: n is overwritten each time, and q keeps the values as
  // the text given.
  for (const char* key : {"from", "to", "size"}) {
    if (!queryNumber(call, key, &n, &bad)) return bad;
  }
  api::GetLogsSearchRet ret;
  std::vector<api::Record> records;
  if (Error err = call.svc.runtime->SearchLogs(q, &records)) {
    return InternalError("cannot search logs: " + ErrorText(err));
  }
  // The records are moved into the answer as the runtime returned them.
  ret.Records = Slice<api::Record>(std::move(records));
  return JsonResponse(api::ToJson(ret));
}

Response stdLogs(Call& call) {
  Response bad;
  std::optional<AppRow> app = FindCallerApp(call, &bad);
  if (!app) return bad;
  std::string id = call.Query("instance_id");
  if (id.empty()) return InvalidArgs("instance_id is required");
  int64_t tail = 0, limit = 0;
  // An absent tail or limit_bytes reaches the runtime as 0.
  if (!queryNumber(call, "tail", &tail, &bad) || !queryNumber(call, "limit_bytes", &limit, &bad)) {
    return bad;
  }
  std::vector<InstanceRow> instances;
  if (Error err = call.svc.store->ListAppInstances(app->id, &instances)) return StoreFailure(err);
  bool known = false;
  // The id must belong to an instance recorded under this application; otherwise the answer is 404
  // without asking the runtime.
  for (const auto& i : instances) known = known || i.inst.ID == id;
  if (!known) return NotFound("instance " + QuoteForMessage(id) + " not found");
  std::vector<std::string> lines;
  if (Error err = call.svc.runtime->StdLogs(id, tail, limit, &lines)) {
    return InternalError("cannot read the instance's output: " + ErrorText(err));
  }
  api::StdlogsRet ret;
  ret.Logs = Slice<std::string>(std::move(lines));
  return JsonResponse(api::ToJson(ret));
}

// No metrics are collected yet: every query has no series.
Response listMonitors(Call& call) {
  Response bad;
  std::optional<AppRow> app = FindCallerApp(call, &bad);
  if (!app) return bad;
  // The application is still resolved, so an unknown or foreign one answers 404 (or 400 for a bad
  // name) rather than an empty list.
  return JsonTextResponse("[]");
}

}  // namespace zeph::zephd
