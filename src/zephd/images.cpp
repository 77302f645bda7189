// Handlers: the image registry, terminal exec and image tokens (no runtime offers them yet).
#include "zephd/handlers.h"

namespace zeph::zephd {

// No registry stands behind zephd yet, so it has no images.
Response listImages(Call& call) { return JsonTextResponse("[]"); }

Response notImplemented(Call& call) {
  return ErrorResponse(501, "NotImplemented", "this controller's runtime does not offer that");
}

}  // namespace zeph::zephd
