// JSON text of a list written in an order of the caller's, without moving its records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/types.h"

namespace zeph::api {

/// WriteJsonText(list, out, flush) with the items taken in `order`: the i-th item written is
/// list[order[i]]. `order` holds each place of the list once.
void WriteJsonText(const Slice<Deployment>& list, const std::vector<uint32_t>& order,
                   std::string* out, const JsonTextFlush& flush);

}  // namespace zeph::api
