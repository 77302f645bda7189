// The log group: search an application's collected logs, read the last five minutes, read an
// instance's standard output.
#include <cstdio>
#include <ctime>
#include <optional>

#include "commands/format.h"
#include "commands/handlers.h"
#include "commands/vars.h"
#include "output/errors.h"

namespace zeph::commands {

namespace {

// Five minutes in milliseconds: 5 × 60 × 1000 = 300000.
constexpr int64_t kRecentWindowMs = 5 * 60 * 1000;

// Region and release come from the shared log options, so both search commands send the same
// filter. From and To travel as decimal text of milliseconds, for example 300000 becomes "300000".
Error searchLogs(const ReqClient& rc, const std::string& app, int64_t from, int64_t to,
                 std::optional<api::GetLogsSearchRet>* out) {
  api::GetLogArgs req;
  req.App = app;
  req.Region = logSearchRegion;
  req.Release = logSearchRelease;
  req.From = std::to_string(from);
  req.To = std::to_string(to);
  req.Keyword = logSearchKeyword;  // empty for `log recent`, which has no --keyword
  // *out is filled by GetLog; on failure the error is wrapped with the request details by
  // rpcFailure.
  if (Error err = rc.client->GetLog(rc.ctx, req, out)) return rpcFailure(rc, err);
  return nullptr;
}

// One line per record through the aligner: the whole record, or its message alone.
void printRecords(const std::optional<api::GetLogsSearchRet>& ret, bool messageOnly) {
  std::string text;
  // A result without a value prints an empty table rather than failing.
  if (ret) {
    for (const api::Record& r : ret->Records) {
      if (messageOnly) {
        text += r.Message + "\n";
      } else {
        text += "timestamp=" + r.Timestamp + " type=" + r.Type + " instance_id=" + r.InstanceID +
                " message=" + r.Message + "\n";
      }
    }
  }
  printTable(text);
}

}  // namespace

Error getLog(const Command&, const Args& args) {
  const std::string& app = args.at(0);
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;
  // Region and release are checked only after the client is obtained, so a client setup error is
  // reported first.
  if (logSearchRelease.empty() || logSearchRegion.empty()) {
    return output::usageError("missing params, \"region\",\"release\" can't be empty");
  }
  // Zero is the default of both options, so a missing bound and an explicit 0 are rejected alike.
  if (logSearchFrom == 0 || logSearchTo == 0) {
    return output::usageError("missing params, \"from\",\"to\" can't be empty");
  }
  std::optional<api::GetLogsSearchRet> ret;
  if (Error err = searchLogs(rc, app, logSearchFrom, logSearchTo, &ret)) return err;
  printRecords(ret, false);
  return nullptr;
}

Error getRecentLog(const Command&, const Args& args) {
  const std::string& app = args.at(0);
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;
  if (logSearchRelease.empty() || logSearchRegion.empty()) {
    return output::usageError("missing params,\"region\",\"release\" can't be empty");
  }
  // The current second in milliseconds. For example, at 1000 s, to = 1000000 and the search covers
  // 700000 to 1000000.
  int64_t to = static_cast<int64_t>(std::time(nullptr)) * 1000;
  std::optional<api::GetLogsSearchRet> ret;
  if (Error err = searchLogs(rc, app, to - kRecentWindowMs, to, &ret)) return err;
  // The recent view prints messages only, without timestamp, type or instance.
  printRecords(ret, true);
  return nullptr;
}

Error getStdLogs(const Command&, const Args& args) {
  const std::string& app = args.at(0);
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;
  if (logStdRegion.empty() || logStdInstanceID.empty()) {
    return output::usageError("missing params,\"region\",\"instance_id\" can't be empty");
  }
  api::GetAppStdlogsArgs req;
  req.InstanceID = logStdInstanceID;
  req.Region = logStdRegion;
  // Tail and limit are sent as given; their default is 0.
  req.Tail = logStdTail;
  req.LimitBytes = logStdLimitBytes;
  std::string logs;
  if (Error err = rc.client->GetStdLogsJoined(rc.ctx, app, req, &logs)) {
    return rpcFailure(rc, err);
  }
  // Logs go out exactly as received: no separator, no added line break, no alignment.
  std::fwrite(logs.data(), 1, logs.size(), stdout);
  std::fflush(stdout);
  return nullptr;
}

}  // namespace zeph::commands
