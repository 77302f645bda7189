// zephd's durable state in SQLite: accounts, applications, releases, deployments, instances,
// entries and configurations. Every change is one transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/types.h"
#include "base/error.h"
#include "zephd/sqlite_db.h"

namespace zeph::zephd {

/// An account (a tenant) with its key pair. The secret key is needed to recompute signatures.
struct Account {
  int64_t id = 0;
  std::string name;
  std::string access_key;
  std::string secret_key;
};

/// An application and the account that owns it.
struct AppRow {
  int64_t id = 0;
  int64_t account_id = 0;
  api::ApplicationInfo info;
};

/// A deployment with its rollout status.
struct DeploymentRow {
  int64_t app_id = 0;
  api::GetApplicationsDeploymentRet dep;
};

/// An instance record of a deployment.
struct InstanceRow {
  std::string deployment_id;
  std::string release;
  api::AppsInstance inst;
};

/// True when `err` is a uniqueness violation (the object exists already).
bool IsDuplicate(const Error& err);

/// The store. Not thread-safe: callers hold Mutex() around every use.
class Store {
 public:
  /// The schema version this build writes.
  static constexpr int kSchemaVersion = 1;

  /// Opens or creates `dir`/zephd.db (mode 0600) and brings its schema up to date. Fails on a
  /// database written by a newer zephd.
  static Error Open(const std::string& dir, std::unique_ptr<Store>* out);
  std::mutex& Mutex() { return mu_; }

  // Accounts.
  Error AddAccount(Account* account);
  Error ListAccounts(std::vector<Account>* out);
  /// Removes the account `name`; *found tells whether it existed. Refuses (error) while the
  /// account still owns applications.
  Error RemoveAccount(const std::string& name, bool* found);
  Error FindAccountByKey(const std::string& access_key, std::optional<Account>* out);
  Error CountAccounts(int64_t* out);

  // Applications (names are unique across accounts: they make up entry domains).
  Error CreateApp(int64_t account_id, const api::ApplicationInfo& app);
  Error ListApps(int64_t account_id, std::vector<api::ApplicationInfo>* out);
  Error FindApp(int64_t account_id, const std::string& name, std::optional<AppRow>* out);
  /// Deletes the application with everything that belongs to it.
  Error DeleteApp(int64_t app_id);

  // Releases.
  Error CreateRelease(int64_t app_id, const api::Release& release);
  Error ListReleases(int64_t app_id, std::vector<api::Release>* out);
  Error FindRelease(int64_t app_id, const std::string& name, std::optional<api::Release>* out);

  // Deployments and their instances.
  /// Inserts the deployment with its instances and, when none exists for its region, `entry`.
  Error CreateDeployment(const DeploymentRow& row, const std::vector<InstanceRow>& instances,
                         const api::EntryItem& entry);
  /// Writes the deployment's new state, adds `added` and removes the instances `removed`.
  Error UpdateDeployment(const DeploymentRow& row, const std::vector<InstanceRow>& added,
                         const std::vector<std::string>& removed);
  Error DeleteDeployment(const std::string& id);
  /// Deployments of an application, in one region or (empty region) all, oldest first.
  Error ListDeployments(int64_t app_id, const std::string& region,
                        std::vector<DeploymentRow>* out);
  Error FindDeployment(int64_t app_id, const std::string& id, std::optional<DeploymentRow>* out);
  /// Instances of a deployment, oldest first.
  Error ListInstances(const std::string& deployment_id, std::vector<InstanceRow>* out);
  /// Instances of every deployment of an application.
  Error ListAppInstances(int64_t app_id, std::vector<InstanceRow>* out);
  /// Every instance record.
  Error ListAllInstances(std::vector<InstanceRow>* out);
  /// Records a new status of an instance.
  Error SetInstanceStatus(const std::string& id, const std::string& status);

  // Entries: one per application and region.
  /// Creates the entry or replaces its access rules; the domain and creation time stay.
  Error PutEntry(int64_t app_id, const api::EntryItem& entry);
  Error ListEntries(int64_t app_id, const std::string& region, std::vector<api::EntryItem>* out);
  Error DeleteEntry(int64_t app_id, const std::string& region, bool* found);

  // Configurations.
  Error CreateConfig(int64_t app_id, const api::AppConfig& config);
  Error UpdateConfig(int64_t app_id, const api::AppConfig& config);
  Error ListConfigs(int64_t app_id, std::vector<api::AppConfig>* out);
  Error FindConfig(int64_t app_id, const std::string& name, std::optional<api::AppConfig>* out);
  Error DeleteConfig(int64_t app_id, const std::string& name, bool* found);

 private:
  explicit Store(std::unique_ptr<Db> db) : db_(std::move(db)) {}
  Error migrate();
  std::unique_ptr<Db> db_;
  std::mutex mu_;
};

/// Time as stored: nanoseconds since the Unix epoch.
int64_t ToUnixNanos(const Timestamp& t);
Timestamp FromUnixNanos(int64_t ns);

}  // namespace zeph::zephd
