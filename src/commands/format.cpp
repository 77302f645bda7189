// Shared pieces of the lifecycle commands.
#include "commands/format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/huge_pages.h"
#include "output/errors.h"
#include "output/qlogger.h"
#include "output/escape.h"
#include "output/render.h"

namespace zeph::commands {

namespace {

template <class T, class F>
std::string bracketJoin(const Slice<T>& list, F element) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    element(list[i], &out);
  }
  out += ']';
  return out;
}

}  // namespace

std::string bracketForm(const Slice<std::string>& list) {
  return bracketJoin(list, [](const std::string& s, std::string* out) { *out += s; });
}

std::string bracketForm(const Slice<api::EnvVariable>& list) {
  return bracketJoin(list, [](const api::EnvVariable& e, std::string* out) {
    *out += '{';
    *out += e.Key;
    *out += ' ';
    *out += e.Value;
    *out += '}';
  });
}

std::string tableRow(std::initializer_list<std::string_view> cells) {
  std::string line;
  appendRow(&line, cells);
  return line;
}

void appendRow(std::string* table, std::initializer_list<std::string_view> cells) {
  bool first = true;
  for (std::string_view cell : cells) {
    if (!first) *table += '\t';
    output::appendEscaped(table, cell);
    first = false;
  }
  *table += '\n';
}

void reserveRows(std::string* table, size_t rows) {
  size_t end = table->size();
  size_t start = end < 2 ? 0 : table->rfind('\n', end - 2);
  start = start == std::string::npos ? 0 : start + 1;
  size_t line = end - start;
  table->reserve(end + rows * (line + line / 4));
  adviseHugePages(table);
  prefaultInBackground(table->data(), end + rows * line);
}

void printTable(std::string_view filled) { output::logger().Print(output::renderIdent(filled)); }

void printNameDescRows(const std::vector<NameDesc>& rows) {
  api::Json items(nullptr);
  for (const NameDesc& row : rows) items.push_back({{"name", row.name}, {"desc", row.desc}});
  if (output::TryPrintJson(items)) return;
  std::string table = tableRow({"Name", "Desc"});
  for (const NameDesc& row : rows) table += tableRow({row.name, row.desc});
  printTable(table);
}

namespace {

// A deployment's creation time as an index entry.
struct TimeKey {
  int64_t sec;
  int32_t nsec;
  uint32_t from;
  bool operator<(const TimeKey& o) const {
    return sec < o.sec || (sec == o.sec && nsec < o.nsec);
  }
};

// Byte `d` of a key, least significant first: four of the nanoseconds, then eight of the
// seconds, sign bits flipped so that unsigned byte order is the signed order.
inline uint8_t timeKeyByte(const TimeKey& k, int d) {
  if (d < 4) return static_cast<uint8_t>((static_cast<uint32_t>(k.nsec) ^ 0x80000000u) >> (8 * d));
  uint64_t sec = static_cast<uint64_t>(k.sec) ^ (uint64_t(1) << 63);
  return static_cast<uint8_t>(sec >> (8 * (d - 4)));
}

// A stable sort by time, one byte at a time from the least significant. Bytes that every key
// shares are skipped: times within a year differ in three or four bytes of the seconds, and
// whole seconds in none of the nanoseconds. Unlike a comparison sort, it costs a few passes
// whatever order the answer came in.
void radixSortByTime(std::vector<TimeKey>* keys) {
  constexpr int kBytes = 12;
  std::vector<std::array<uint32_t, 256>> counts(kBytes);
  for (const TimeKey& k : *keys) {
    for (int d = 0; d < kBytes; ++d) ++counts[d][timeKeyByte(k, d)];
  }
  std::vector<TimeKey> spare(keys->size());
  for (int d = 0; d < kBytes; ++d) {
    std::array<uint32_t, 256>& at = counts[d];
    if (at[timeKeyByte(keys->front(), d)] == keys->size()) continue;
    uint32_t start = 0;
    for (uint32_t& n : at) start += std::exchange(n, start);
    for (const TimeKey& k : *keys) spare[at[timeKeyByte(k, d)]++] = k;
    keys->swap(spare);
  }
}

}  // namespace

std::vector<uint32_t> deployOrderByTime(const Slice<api::Deployment>& list) {
  std::vector<TimeKey> keys(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    keys[i] = TimeKey{list[i].Ctime.unix_sec, list[i].Ctime.nsec, static_cast<uint32_t>(i)};
  }
  // Controllers list newest or oldest first; either order costs one pass.
  auto newer = [](const TimeKey& a, const TimeKey& b) { return b < a; };
  if (std::is_sorted(keys.begin(), keys.end(), newer)) {
    std::reverse(keys.begin(), keys.end());
  } else if (!std::is_sorted(keys.begin(), keys.end())) {
    radixSortByTime(&keys);
  }
  std::vector<uint32_t> order(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].from;
  return order;
}

Error rpcFailure(const ReqClient& rc, const Error& err) {
  return output::newRPCErrorWithReqid(err, rc.logger ? rc.logger->ReqId() : std::string());
}

}  // namespace zeph::commands
