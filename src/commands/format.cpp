// Shared pieces of the lifecycle commands.
#include "commands/format.h"

#include <algorithm>
#include <cstdint>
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

std::vector<uint32_t> deployOrderByTime(const Slice<api::Deployment>& list) {
  struct Key {
    int64_t sec;
    int32_t nsec;
    uint32_t from;
    bool operator<(const Key& o) const { return sec < o.sec || (sec == o.sec && nsec < o.nsec); }
  };
  std::vector<Key> keys(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    keys[i] = Key{list[i].Ctime.unix_sec, list[i].Ctime.nsec, static_cast<uint32_t>(i)};
  }
  // Controllers list newest or oldest first; either order costs one pass.
  auto newer = [](const Key& a, const Key& b) { return b < a; };
  if (std::is_sorted(keys.begin(), keys.end(), newer)) {
    std::reverse(keys.begin(), keys.end());
  } else if (!std::is_sorted(keys.begin(), keys.end())) {
    std::sort(keys.begin(), keys.end());
  }
  std::vector<uint32_t> order(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].from;
  return order;
}

Error rpcFailure(const ReqClient& rc, const Error& err) {
  return output::newRPCErrorWithReqid(err, rc.logger ? rc.logger->ReqId() : std::string());
}

}  // namespace zeph::commands
