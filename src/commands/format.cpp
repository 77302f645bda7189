// Shared pieces of the lifecycle commands.
#include "commands/format.h"

#include <algorithm>

#include "output/errors.h"
#include "output/qlogger.h"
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
  bool first = true;
  for (std::string_view cell : cells) {
    if (!first) line += '\t';
    line += cell;
    first = false;
  }
  line += '\n';
  return line;
}

void printTable(std::string_view filled) { output::logger().Print(output::renderIdent(filled)); }

void deploySortByTime(Slice<api::Deployment>* list) {
  std::sort(list->begin(), list->end(), [](const api::Deployment& a, const api::Deployment& b) {
    return a.Ctime.Before(b.Ctime);
  });
}

Error rpcFailure(const ReqClient& rc, const Error& err) {
  return output::newRPCErrorWithReqid(err, rc.logger ? rc.logger->ReqId() : std::string());
}

}  // namespace zeph::commands
