// Records that cross the wire between zephctl and the controller, with their JSON forms.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/slice.h"
#include "base/timestamp.h"

namespace zeph::api {

/// JSON values keep member order as written (record field order).
using Json = nlohmann::ordered_json;

// ---- shared resource records ----

struct ApplicationInfo {
  std::string Name;  // "name"
  std::string Desc;  // "desc"
  std::string Fop;   // "fop"
};

struct Region {
  std::string Name;             // "name"
  std::string Desc;             // "desc", omit empty
  std::string AvailableRegion;  // "available_region"
};

struct Flavor {
  std::string Name;             // "name"
  uint64_t Cpu = 0;             // "cpu"
  uint64_t Mem = 0;             // "memory"
  std::string Gpu;              // "gpu", omit empty
  std::string Price;            // "price", omit empty
  Slice<std::string> Regions;   // "regions", omit empty
};

struct Image {
  std::string Name;  // "name"
  std::string Tag;   // "tag"
  Timestamp Ctime;   // "ctime"
};

struct Port {
  std::string Name;   // "name"
  uint64_t Port = 0;  // "port"
};

struct HealthCheck {
  std::string Path;      // "path", omit empty
  uint64_t Timeout = 0;  // "timeout", omit empty
};

struct EnvVariable {
  std::string Key;    // "key"
  std::string Value;  // "value"
};

struct VeskInfo {
  std::string BucketName;  // "bucket_name"
  std::string AccessKey;   // "access_key"
  std::string SecretKey;   // "secret_key"
};

struct Veskfs {
  std::string Volume;       // "volume"
  std::string AccessToken;  // "access_token"
};

struct Vesk {
  std::optional<VeskInfo> Goofys;  // "goofys", omit empty
  std::optional<VeskInfo> Fcfs;    // "fcfs", omit empty
  std::optional<Veskfs> VeskfsV;   // "veskfs", omit empty
  std::string Region;              // "region"
  std::string MountPath;           // "mount_path"
  bool ReadOnly = false;           // "read_only", omit empty
};

struct VolumeInfo {
  std::optional<Vesk> VeskV;  // "vesk", omit empty
};

struct ConfigFile {
  std::string Filename;   // "filename"
  std::string MountPath;  // "mount_path"
  std::string Content;    // "content", omit empty
};

struct ReleaseConfig {
  std::string Name;         // "name"
  Slice<ConfigFile> Files;  // "files"
};

struct Release {
  std::string Name;                     // "name"
  std::string Desc;                     // "desc", omit empty
  std::string Image;                    // "image"
  std::string Flavor;                   // "flavor"
  uint64_t Port = 0;                    // "port", omit empty
  Slice<api::Port> AddonPorts;          // "addon_ports", omit empty
  Timestamp Ctime;                      // "ctime"
  Slice<std::string> Command;           // "command", omit empty
  Slice<std::string> Args;              // "args", omit empty
  std::optional<HealthCheck> HealthCk;  // "health_check", omit empty
  Slice<EnvVariable> Env;               // "env", omit empty
  Slice<VolumeInfo> Volumes;            // "volumes", omit empty
  Slice<std::string> LogFilePaths;      // "log_file_paths", omit empty
  std::optional<ReleaseConfig> Config;  // "config", omit empty
};

struct DeployConfig {
  ReleaseConfig Config;  // inline: "name", "files"
  Timestamp UpdateAt;    // "utime"
};

struct Deployment {
  std::string ID;         // "id"
  std::string Release;    // "release"
  std::string Region;     // "region"
  uint64_t Replicas = 0;  // "replicas"
  Timestamp Ctime;        // "ctime"
};

struct DeploymentStatus {
  uint64_t UpdatedReplicas = 0;  // "updated_replicas"
  uint64_t ReadyReplicas = 0;    // "ready_replicas"
};

/// One deployment with its status: the deployment's keys inline, then "status", then "config".
struct GetApplicationsDeploymentRet : Deployment {
  DeploymentStatus Status;              // "status"
  std::optional<DeployConfig> Config;   // "config", omit empty
};

struct AppsInstance {
  Timestamp Ctime;     // "ctime"
  std::string ID;      // "id"
  std::string Status;  // "status"
  std::string IPs;     // "ips", omit empty
};

struct ApplicationsInstancesListRet {
  std::string Region;             // "region"
  std::string Release;            // "release"
  Slice<AppsInstance> Instances;  // "instances"
};

struct RateLimit {
  int64_t Qps = 0;    // "qps"
  int64_t Burst = 0;  // "burst"
};

struct AccessPolicy {
  Slice<uint32_t> UIDs;                // "uids"
  bool Access = false;                 // "access"
  std::optional<api::RateLimit> RateLimit;  // "rate_limit", omit empty
};

struct Policy {
  std::string PathPattern;    // "path_pattern"
  Slice<AccessPolicy> ACs;    // "accesses", omit empty
};

struct AccessControl {
  Slice<uint32_t> DefaultPermit;            // "default_permit"
  Slice<Policy> Policies;                   // "policies", omit empty
  std::optional<RateLimit> DefaultRateLmt;  // "default_rate_lmt", omit empty
};

struct EntryItem {
  std::string Application;               // "application", omit empty
  std::string Region;                    // "region", omit empty
  std::string Domain;                    // "domain"
  std::optional<AccessControl> Service;  // "service", omit empty
  std::optional<AccessControl> Async;    // "async", omit empty
  Timestamp Ctime;                       // "ctime" (always written)
};

struct Record {
  std::string InstanceID;  // "instance_id"
  std::string Message;     // "message"
  std::string Timestamp;   // "timestamp"
  std::string Type;        // "type"
};

struct GetLogsSearchRet {
  Slice<Record> Records;  // "records"
};

struct ImageTokenArg {
  std::string ImageName;  // "image_name"
  std::string Scope;      // "scope": "push", "pull" or empty
  /// Checks the image reference and scope; {true, ""} when valid, else {false, message}.
  std::pair<bool, std::string> Check() const;
};

struct ImageTokenRet {
  std::string ImageName;        // "image_name"
  std::string RegistryAddress;  // "registry_address"
  std::string Token;            // "token"
};

// ---- argument and answer records of the controller client ----

struct CreateAppArgs {
  std::string Name;  // "name"
  std::string Desc;  // "desc", omit empty
};

/// Body of a release creation and content of the release descriptor (YAML keys as JSON keys).
struct CreateReleaseArgs {
  std::string Name;                     // "name"
  std::string Desc;                     // "desc", omit empty
  std::string Image;                    // "image"
  std::string Flavor;                   // "flavor"
  uint64_t Port = 0;                    // "port", omit empty
  Slice<std::string> Command;           // "command", omit empty
  Slice<std::string> Args;              // "args", omit empty
  HealthCheck HealthCk;                 // "health_check", by value: always written
  Slice<EnvVariable> Env;               // "env", omit empty
  Slice<std::string> LogFilePaths;      // "log_file_paths", omit empty
  std::optional<ReleaseConfig> Config;  // "config", omit empty
};

struct CreateDeploymentArgs {
  std::string Release;    // "release"
  std::string Region;     // "region"
  uint64_t Replicas = 0;  // "replicas"
};
using UpdateDeploymentArgs = CreateDeploymentArgs;

struct CreateEntryArg {
  std::string Region;                    // "region"
  std::optional<AccessControl> Async;    // "async" (null when absent)
  std::optional<AccessControl> Service;  // "service" (null when absent)
};

struct GetLogArgs {
  std::string Region, Release, App, From, To;        // "region" "release" "app" "from" "to"
  std::string InstanceID, Keyword, Size, Type;       // omit empty
};

struct GetAppStdlogsArgs {
  std::string InstanceID;  // "instance_id"
  std::string Region;      // "region"
  int64_t Tail = 0;        // "tail", omit empty
  int64_t LimitBytes = 0;  // "limit_bytes", omit empty
};

struct StdlogsRet {
  Slice<std::string> Logs;  // "logs"
};

struct GetMonitorsArg {
  std::string Metric, From, To, Step, InstanceID, Region, Release;  // Release travels as "release_ver"
};

struct PrometheusQueryData {
  TextMap Metric;         // "metric"
  Slice<Json> Values;     // "values": each a two-element array
};

struct Override {
  std::string Region;  // "region"
  std::string Values;  // "values"
};

struct AppConfig {
  std::string Name;          // "name"
  TextMap Data;              // "data"
  Slice<Override> Overrides; // "overrides"
  Timestamp UpdateAt;        // "utime"
  Timestamp CreateAt;        // "ctime"
};

struct RegionData {
  std::string Region;  // "region"
  TextMap Data;        // "data"
};

struct CreateAppConfigArgs {
  std::string Name;           // "name"
  TextMap Data;               // "data"
  Slice<Override> Overrides;  // "overrides", omit empty
  bool DryRun = false;        // "dry_run"
};

struct UpdateAppConfigArgs {
  TextMap Data;               // "data"
  Slice<Override> Overrides;  // "overrides", omit empty
};

/// The configuration inline, then "rendered".
struct CreateAppConfigRet : AppConfig {
  Slice<RegionData> Rendered;  // "rendered"
};
using UpdateAppConfigRet = CreateAppConfigRet;

/// Window size of a terminal resize.
struct WindowSize {
  int64_t H = 0;  // "h"
  int64_t W = 0;  // "w"
};

// ---- JSON forms ----
// ToJson writes members in field order with the omit-empty rules; FromJson ignores unknown keys,
// leaves fields empty for missing keys and null, and fails on a wrong type or a negative or
// fractional number for an unsigned field.

Json ToJson(const std::string& v);
Error FromJson(const Json& j, std::string* out);
Json ToJson(uint32_t v);
Error FromJson(const Json& j, uint32_t* out);
Json ToJson(const Json& v);
Error FromJson(const Json& j, Json* out);

/// Every record with a JSON form, for declaring (here) and defining (types.cpp) its codec.
#define ZEPH_JSON_RECORDS(X) \
  X(ApplicationInfo) \
  X(Region) \
  X(Flavor) \
  X(Image) \
  X(Port) \
  X(HealthCheck) \
  X(EnvVariable) \
  X(VeskInfo) \
  X(Veskfs) \
  X(Vesk) \
  X(VolumeInfo) \
  X(ConfigFile) \
  X(ReleaseConfig) \
  X(Release) \
  X(DeployConfig) \
  X(Deployment) \
  X(DeploymentStatus) \
  X(GetApplicationsDeploymentRet) \
  X(AppsInstance) \
  X(ApplicationsInstancesListRet) \
  X(RateLimit) \
  X(AccessPolicy) \
  X(Policy) \
  X(AccessControl) \
  X(EntryItem) \
  X(Record) \
  X(GetLogsSearchRet) \
  X(ImageTokenArg) \
  X(ImageTokenRet) \
  X(CreateAppArgs) \
  X(CreateReleaseArgs) \
  X(CreateDeploymentArgs) \
  X(CreateEntryArg) \
  X(GetLogArgs) \
  X(GetAppStdlogsArgs) \
  X(StdlogsRet) \
  X(GetMonitorsArg) \
  X(PrometheusQueryData) \
  X(Override) \
  X(AppConfig) \
  X(RegionData) \
  X(CreateAppConfigArgs) \
  X(UpdateAppConfigArgs) \
  X(CreateAppConfigRet) \
  X(WindowSize)

/// Hands on the text gathered so far (to be written out) and empties it.
using JsonTextFlush = std::function<void(std::string* text)>;

#define ZEPH_JSON_RECORD(T)                                 \
  Json ToJson(const T& v);                                  \
  Error FromJson(const Json& j, T* out);                    \
  void WriteJsonText(const T& v, std::string* out);         \
  void WriteJsonText(const Slice<T>& list, std::string* out); \
  void WriteJsonText(const Slice<T>& list, std::string* out, const JsonTextFlush& flush);
ZEPH_JSON_RECORDS(ZEPH_JSON_RECORD)
#undef ZEPH_JSON_RECORD

// WriteJsonText appends to *out the indented JSON text of a value, without building a JSON tree:
// byte for byte EncodeJson(ToJson(v), true) (json_text.h), for a record or a list of records
// (json_text_writer.cpp). Lists grow *out once for all their items; given a flush, a list instead
// hands its text on a chunk at a time, so that its whole text is never held at once.
void WriteJsonText(const std::string& v, std::string* out);
void WriteJsonText(uint32_t v, std::string* out);
void WriteJsonText(const Json& v, std::string* out);

/// A list as JSON: null when absent, [] when present and empty.
template <class T>
Json ToJson(const Slice<T>& list) {
  if (list.IsNull()) return Json(nullptr);
  Json arr = Json::array();
  for (const auto& v : list) arr.push_back(ToJson(v));
  return arr;
}

/// Decodes a JSON array (or null, which leaves the list absent) into a list. Fails on anything
/// else or on an item that does not decode, naming the item; *out is replaced only on success.
template <class T>
Error FromJson(const Json& j, Slice<T>* out) {
  Slice<T> list;
  if (!j.is_null()) {
    if (!j.is_array()) {
      return Errorf(std::string("cannot decode JSON: expected an array, got ") + j.type_name());
    }
    list.MakePresent();
    for (size_t i = 0; i < j.size(); ++i) {
      T v{};
      if (Error err = FromJson(j[i], &v)) {
        return Errorf("cannot decode item " + std::to_string(i) + ": " + err->Text());
      }
      list.push_back(std::move(v));
    }
  }
  *out = std::move(list);
  return nullptr;
}

/// Reads a CreateReleaseArgs from the YAML text of a release descriptor; fails on a parse error
/// or a value that does not fit its field.
Error FromYaml(const std::string& text, CreateReleaseArgs* out);

}  // namespace zeph::api
