// Where instances run. The controller keeps the records; a runtime starts, stops and watches
// what stands behind them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/types.h"
#include "base/error.h"

namespace zeph::zephd {

/// What a runtime needs to start instances of a deployment.
struct InstancePlan {
  std::string app;
  std::string deployment_id;
  std::string region;
  api::Release release;
  /// The account that owns the application (its images lie in the account's repositories).
  std::string account;
};

/// A log search over the instances of one release in one region.
struct LogQuery {
  std::string app, release, region;
  std::string from, to;  // milliseconds since the epoch, as sent
  std::string instance_id, keyword, size, type;
};

/// The runtime behind instances. Calls come from one request at a time.
class Runtime {
 public:
  virtual ~Runtime() = default;
  /// Starts `count` instances of `plan` and returns their records (id, creation time, status,
  /// addresses). On failure nothing is left running.
  virtual Error Start(const InstancePlan& plan, int64_t count,
                      std::vector<api::AppsInstance>* out) = 0;
  /// Stops and forgets the instances; ids it does not know are ignored.
  virtual Error Remove(const std::vector<std::string>& ids) = 0;
  /// The current status of an instance, or `recorded` when the runtime has nothing newer.
  virtual std::string Status(const std::string& id, const std::string& recorded) = 0;
  /// What an instance wrote to standard output and error: the last `tail` lines when tail > 0,
  /// at most `limit_bytes` bytes when limit_bytes > 0.
  virtual Error StdLogs(const std::string& id, int64_t tail, int64_t limit_bytes,
                        std::vector<std::string>* out) = 0;
  /// Collected log records matching the query.
  virtual Error SearchLogs(const LogQuery& query, std::vector<api::Record>* out) = 0;
  /// The Docker container that runs an instance, for terminal sessions. An error when this
  /// runtime runs no containers or does not know the instance.
  virtual Error ContainerOf(const std::string& id, std::string* container_id) = 0;
};

/// A runtime that keeps instances as records only: every instance is "Running", runs no process
/// and has no output.
class RecordRuntime : public Runtime {
 public:
  Error Start(const InstancePlan& plan, int64_t count,
              std::vector<api::AppsInstance>* out) override;
  Error Remove(const std::vector<std::string>& ids) override { return nullptr; }
  std::string Status(const std::string& id, const std::string& recorded) override {
    return recorded;
  }
  Error StdLogs(const std::string& id, int64_t tail, int64_t limit_bytes,
                std::vector<std::string>* out) override {
    out->clear();
    return nullptr;
  }
  Error SearchLogs(const LogQuery& query, std::vector<api::Record>* out) override {
    out->clear();
    return nullptr;
  }
  Error ContainerOf(const std::string& id, std::string* container_id) override {
    return Errorf("instances of this controller run no process (zephd serve --runtime records)");
  }
};

}  // namespace zeph::zephd
