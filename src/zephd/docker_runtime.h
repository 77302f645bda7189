// A runtime that runs each instance as a container of a Docker daemon.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "docker/client.h"
#include "zephd/runtime.h"

namespace zeph::zephd {

class ImageRegistry;
class Store;

/// Labels on every container zephd starts.
inline constexpr const char* kOwnerLabel = "zephd.owner";  // the id of the zephd (data folder)
inline constexpr const char* kAppLabel = "zephd.app";
inline constexpr const char* kDeploymentLabel = "zephd.deployment";
inline constexpr const char* kInstanceLabel = "zephd.instance";
inline constexpr const char* kReleaseLabel = "zephd.release";
inline constexpr const char* kRegionLabel = "zephd.region";

/// The status of an instance whose container is no longer on the daemon.
inline constexpr const char* kGoneStatus = "Gone";

/// Asks the daemon at `settings` for its version within `timeout`; on success `*settings` names
/// the daemon's own API version, so that every later call speaks it.
Error ProbeDocker(docker::Settings* settings, std::chrono::milliseconds timeout,
                  std::string* daemon_version);

/// The id of this zephd on a shared daemon, kept in `data_dir`/runtime.id (made on first use).
Error RuntimeOwnerId(const std::string& data_dir, std::string* out);

/// Instances as containers: one container per instance, named "zephd-OWNER-INSTANCE" and
/// labelled with the owner, application, deployment, release, region and instance. Only the
/// containers of its own owner id are ever touched. Thread-safe (one call at a time).
class DockerRuntime : public Runtime {
 public:
  /// `registry` is read on every start (it may be set once serving has begun).
  DockerRuntime(std::unique_ptr<docker::Client> client, std::string owner,
                ImageRegistry* const* registry);

  /// Brings the daemon in line with the store after a restart: containers of this owner whose
  /// instance has no record are removed; records whose container is gone get kGoneStatus.
  /// `*report` tells what changed (empty when nothing did).
  Error Reconcile(Store& store, std::string* report);

  Error Start(const InstancePlan& plan, int64_t count,
              std::vector<api::AppsInstance>* out) override;
  Error Remove(const std::vector<std::string>& ids) override;
  std::string Status(const std::string& id, const std::string& recorded) override;
  Error StdLogs(const std::string& id, int64_t tail, int64_t limit_bytes,
                std::vector<std::string>* out) override;
  Error SearchLogs(const LogQuery& query, std::vector<api::Record>* out) override;
  Error ContainerOf(const std::string& id, std::string* container_id) override;

  /// The container name of an instance.
  std::string ContainerName(const std::string& instance_id) const;

 private:
  Error resolveImage(const InstancePlan& plan, std::string* ref);
  Error pullFromRegistry(ImageRegistry& registry, const std::string& repository,
                         const std::string& ref);
  Error startOne(const InstancePlan& plan, const std::string& image, api::AppsInstance* out);

  std::unique_ptr<docker::Client> client_;
  std::string owner_;
  ImageRegistry* const* registry_;
  std::mutex mu_;
};

}  // namespace zeph::zephd
