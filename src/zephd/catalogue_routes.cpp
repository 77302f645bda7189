// Handlers: regions and flavors from the catalogue.
#include "zephd/handlers.h"

namespace zeph::zephd {

Response listRegions(Call& call) { return JsonTextResponse(call.svc.regions_json); }

Response listFlavors(Call& call) { return JsonTextResponse(call.svc.flavors_json); }

}  // namespace zeph::zephd
