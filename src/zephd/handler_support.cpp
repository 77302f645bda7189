// Helpers shared by the resource handlers.
#include <iostream>

#include "api/json_decode.h"
#include "zephd/handlers.h"
#include "zephd/names.h"

namespace zeph::zephd {

// Only the duplicate case is shown to the client; other store errors are logged with their text
// and answered with a fixed 500 message.
Response StoreFailure(const Error& err) {
  if (IsDuplicate(err)) return Conflict("the object exists already");
  std::cerr << "zephd: store failure: " << ErrorText(err) << std::endl;
  return InternalError("the controller could not read or write its state");
}

void RemoveInstances(Service& svc, const std::vector<std::string>& ids) {
  // An empty list skips the runtime call entirely.
  if (ids.empty()) return;
  if (Error err = svc.runtime->Remove(ids)) {
    std::cerr << "zephd: cannot stop " << ids.size() << " instance(s): " << ErrorText(err)
              << std::endl;
  }
}

bool ParseJsonObject(const Call& call, api::Json* out, Response* bad) {
  // Both a parse error and valid JSON of another kind, such as "[1]", give the same 400.
  if (api::ParseJson(call.req.body, out) || !out->is_object()) {
    *bad = InvalidArgs("malformed body: a JSON object is expected");
    return false;
  }
  return true;
}

std::optional<AppRow> FindCallerApp(Call& call, Response* bad) {
  const std::string& name = call.params.at(0);
  // The name is checked before any store lookup, so a malformed name answers 400 without touching
  // the store.
  if (std::string msg = CheckName("application name", name); !msg.empty()) {
    *bad = InvalidArgs(msg);
    return std::nullopt;
  }
  std::optional<AppRow> app;
  // The lookup is keyed by the caller's account id, which is what keeps other accounts'
  // applications out of reach.
  if (Error err = call.svc.store->FindApp(call.account.id, name, &app)) {
    *bad = StoreFailure(err);
    return std::nullopt;
  }
  // Another account's application is answered exactly like a missing one.
  if (!app) *bad = NotFound("application " + name + " not found");
  return app;
}

bool RegionQuery(const Call& call, std::string* region, Response* bad) {
  *region = call.Query("region");
  // An empty region means no filter and needs no catalogue lookup.
  if (region->empty() || call.svc.catalogue->FindRegion(*region)) return true;
  *bad = InvalidArgs("unknown region " + QuoteForMessage(*region));
  return false;
}

bool ParseFlag(const std::string& value, bool* out, const char* name, Response* bad) {
  // Matching is exact, so "True" or "1" are rejected.
  if (value.empty() || value == "false") {
    *out = false;
  } else if (value == "true") {
    *out = true;
  } else {
    *bad = InvalidArgs(std::string(name) + " must be true or false");
    return false;
  }
  return true;
}

}  // namespace zeph::zephd
