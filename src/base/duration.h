// Durations written compactly with unit letters: "1h2m3.5s", "850.3ms", "0s".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zeph {

/// Hours, minutes and seconds with unit letters, the seconds with up to nine decimals and no
/// trailing zeros ("1m2.5s", "2m0s"); under a second in ms, µs or ns ("850.3ms", "1.5µs",
/// "12ns"); zero is "0s"; a negative duration starts with "-".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace zeph
