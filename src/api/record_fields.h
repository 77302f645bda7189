// The fields of every wire record, listed once: key, member and omit-empty mark, in wire order,
// and a reader of them that works on any document tree (JSON in types.cpp, the YAML of the
// release descriptor in types_yaml.cpp). Private to the records code.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <type_traits>

#include "api/types.h"

namespace zeph::api::codec {

enum Omit { kKeep, kOmitEmpty };

// Where and why a value did not fit: a path like "instances[2].ctime", the line (YAML only, 0
// when unknown) and the reason.
struct DecodeError {
  std::string path;
  int line = 0;
  std::string reason;
  void Prefix(const std::string& step) {
    path = path.empty() || path[0] == '[' ? step + path : step + "." + path;
  }
};

// A visitor V offers:
//   v(key, member, Omit = kKeep)  for a member under its key;
//   v.Inline(record)              for a record whose keys stand in the outer record's place.
// R is the record, const when writing.
// The base part of a record, with the record's constness.
template <class Base, class R>
auto& BaseOf(R& r) {
  if constexpr (std::is_const_v<R>) {
    return static_cast<const Base&>(r);
  } else {
    return static_cast<Base&>(r);
  }
}

#define ZEPH_FIELDS(T)                             \
  template <class V, class R>                      \
  requires std::same_as<std::remove_const_t<R>, T> \
  void Fields(V& v, R& r)

ZEPH_FIELDS(ApplicationInfo) {
  v("name", r.Name);
  v("desc", r.Desc);
  v("fop", r.Fop);
}
ZEPH_FIELDS(Region) {
  v("name", r.Name);
  v("desc", r.Desc, kOmitEmpty);
  v("available_region", r.AvailableRegion);
}
ZEPH_FIELDS(Flavor) {
  v("name", r.Name);
  v("cpu", r.Cpu);
  v("memory", r.Mem);
  v("gpu", r.Gpu, kOmitEmpty);
  v("price", r.Price, kOmitEmpty);
  v("regions", r.Regions, kOmitEmpty);
}
ZEPH_FIELDS(Image) {
  v("name", r.Name);
  v("tag", r.Tag);
  v("ctime", r.Ctime);
}
ZEPH_FIELDS(Port) {
  v("name", r.Name);
  v("port", r.Port);
}
ZEPH_FIELDS(HealthCheck) {
  v("path", r.Path, kOmitEmpty);
  v("timeout", r.Timeout, kOmitEmpty);
}
ZEPH_FIELDS(EnvVariable) {
  v("key", r.Key);
  v("value", r.Value);
}
ZEPH_FIELDS(VeskInfo) {
  v("bucket_name", r.BucketName);
  v("access_key", r.AccessKey);
  v("secret_key", r.SecretKey);
}
ZEPH_FIELDS(Veskfs) {
  v("volume", r.Volume);
  v("access_token", r.AccessToken);
}
ZEPH_FIELDS(Vesk) {
  v("goofys", r.Goofys, kOmitEmpty);
  v("fcfs", r.Fcfs, kOmitEmpty);
  v("veskfs", r.VeskfsV, kOmitEmpty);
  v("region", r.Region);
  v("mount_path", r.MountPath);
  v("read_only", r.ReadOnly, kOmitEmpty);
}
ZEPH_FIELDS(VolumeInfo) { v("vesk", r.VeskV, kOmitEmpty); }
ZEPH_FIELDS(ConfigFile) {
  v("filename", r.Filename);
  v("mount_path", r.MountPath);
  v("content", r.Content, kOmitEmpty);
}
ZEPH_FIELDS(ReleaseConfig) {
  v("name", r.Name);
  v("files", r.Files);
}
ZEPH_FIELDS(Release) {
  v("name", r.Name);
  v("desc", r.Desc, kOmitEmpty);
  v("image", r.Image);
  v("flavor", r.Flavor);
  v("port", r.Port, kOmitEmpty);
  v("addon_ports", r.AddonPorts, kOmitEmpty);
  v("ctime", r.Ctime);
  v("command", r.Command, kOmitEmpty);
  v("args", r.Args, kOmitEmpty);
  v("health_check", r.HealthCk, kOmitEmpty);
  v("env", r.Env, kOmitEmpty);
  v("volumes", r.Volumes, kOmitEmpty);
  v("log_file_paths", r.LogFilePaths, kOmitEmpty);
  v("config", r.Config, kOmitEmpty);
}
ZEPH_FIELDS(DeployConfig) {
  v.Inline(r.Config);
  v("utime", r.UpdateAt);
}
ZEPH_FIELDS(Deployment) {
  v("id", r.ID);
  v("release", r.Release);
  v("region", r.Region);
  v("replicas", r.Replicas);
  v("ctime", r.Ctime);
}
ZEPH_FIELDS(DeploymentStatus) {
  v("updated_replicas", r.UpdatedReplicas);
  v("ready_replicas", r.ReadyReplicas);
}
ZEPH_FIELDS(GetApplicationsDeploymentRet) {
  v.Inline(BaseOf<Deployment>(r));
  v("status", r.Status);
  v("config", r.Config, kOmitEmpty);
}
ZEPH_FIELDS(AppsInstance) {
  v("ctime", r.Ctime);
  v("id", r.ID);
  v("status", r.Status);
  v("ips", r.IPs, kOmitEmpty);
}
ZEPH_FIELDS(ApplicationsInstancesListRet) {
  v("region", r.Region);
  v("release", r.Release);
  v("instances", r.Instances);
}
ZEPH_FIELDS(RateLimit) {
  v("qps", r.Qps);
  v("burst", r.Burst);
}
ZEPH_FIELDS(AccessPolicy) {
  v("uids", r.UIDs);
  v("access", r.Access);
  v("rate_limit", r.RateLimit, kOmitEmpty);
}
ZEPH_FIELDS(Policy) {
  v("path_pattern", r.PathPattern);
  v("accesses", r.ACs, kOmitEmpty);
}
ZEPH_FIELDS(AccessControl) {
  v("default_permit", r.DefaultPermit);
  v("policies", r.Policies, kOmitEmpty);
  v("default_rate_lmt", r.DefaultRateLmt, kOmitEmpty);
}
ZEPH_FIELDS(EntryItem) {
  v("application", r.Application, kOmitEmpty);
  v("region", r.Region, kOmitEmpty);
  v("domain", r.Domain);
  v("service", r.Service, kOmitEmpty);
  v("async", r.Async, kOmitEmpty);
  v("ctime", r.Ctime, kOmitEmpty);  // a timestamp is never empty: always written
}
ZEPH_FIELDS(Record) {
  v("instance_id", r.InstanceID);
  v("message", r.Message);
  v("timestamp", r.Timestamp);
  v("type", r.Type);
}
ZEPH_FIELDS(GetLogsSearchRet) { v("records", r.Records); }
ZEPH_FIELDS(ImageTokenArg) {
  v("image_name", r.ImageName);
  v("scope", r.Scope);
}
ZEPH_FIELDS(ImageTokenRet) {
  v("image_name", r.ImageName);
  v("registry_address", r.RegistryAddress);
  v("token", r.Token);
}
ZEPH_FIELDS(CreateAppArgs) {
  v("name", r.Name);
  v("desc", r.Desc, kOmitEmpty);
}
ZEPH_FIELDS(CreateReleaseArgs) {
  v("name", r.Name);
  v("desc", r.Desc, kOmitEmpty);
  v("image", r.Image);
  v("flavor", r.Flavor);
  v("port", r.Port, kOmitEmpty);
  v("command", r.Command, kOmitEmpty);
  v("args", r.Args, kOmitEmpty);
  v("health_check", r.HealthCk, kOmitEmpty);  // held by value: always written
  v("env", r.Env, kOmitEmpty);
  v("log_file_paths", r.LogFilePaths, kOmitEmpty);
  v("config", r.Config, kOmitEmpty);
}
ZEPH_FIELDS(CreateDeploymentArgs) {
  v("release", r.Release);
  v("region", r.Region);
  v("replicas", r.Replicas);
}
ZEPH_FIELDS(CreateEntryArg) {
  v("region", r.Region);
  v("async", r.Async);
  v("service", r.Service);
}
ZEPH_FIELDS(GetLogArgs) {
  v("region", r.Region);
  v("release", r.Release);
  v("app", r.App);
  v("from", r.From);
  v("to", r.To);
  v("instance_id", r.InstanceID, kOmitEmpty);
  v("keyword", r.Keyword, kOmitEmpty);
  v("size", r.Size, kOmitEmpty);
  v("type", r.Type, kOmitEmpty);
}
ZEPH_FIELDS(GetAppStdlogsArgs) {
  v("instance_id", r.InstanceID);
  v("region", r.Region);
  v("tail", r.Tail, kOmitEmpty);
  v("limit_bytes", r.LimitBytes, kOmitEmpty);
}
ZEPH_FIELDS(StdlogsRet) { v("logs", r.Logs); }
ZEPH_FIELDS(GetMonitorsArg) {
  v("metric", r.Metric);
  v("from", r.From);
  v("to", r.To);
  v("step", r.Step);
  v("instance_id", r.InstanceID);
  v("region", r.Region);
  v("release_ver", r.Release);
}
ZEPH_FIELDS(PrometheusQueryData) {
  v("metric", r.Metric);
  v("values", r.Values);
}
ZEPH_FIELDS(Override) {
  v("region", r.Region);
  v("values", r.Values);
}
ZEPH_FIELDS(AppConfig) {
  v("name", r.Name);
  v("data", r.Data);
  v("overrides", r.Overrides);
  v("utime", r.UpdateAt);
  v("ctime", r.CreateAt);
}
ZEPH_FIELDS(RegionData) {
  v("region", r.Region);
  v("data", r.Data);
}
ZEPH_FIELDS(CreateAppConfigArgs) {
  v("name", r.Name);
  v("data", r.Data);
  v("overrides", r.Overrides, kOmitEmpty);
  v("dry_run", r.DryRun);
}
ZEPH_FIELDS(UpdateAppConfigArgs) {
  v("data", r.Data);
  v("overrides", r.Overrides, kOmitEmpty);
}
ZEPH_FIELDS(CreateAppConfigRet) {
  v.Inline(BaseOf<AppConfig>(r));
  v("rendered", r.Rendered);
}
ZEPH_FIELDS(WindowSize) {
  v("h", r.H);
  v("w", r.W);
}

#undef ZEPH_FIELDS

// A record is anything with a field list.
struct FieldProbe {
  template <class F>
  void operator()(const char*, F&, Omit = kKeep);
  template <class R>
  void Inline(R&);
};
template <class R>
concept HasFields = requires(FieldProbe& p, R& r) {
  Fields(p, r);
};

// ---- emptiness (omit empty): a timestamp or a record held by value is never empty ----
inline bool IsEmpty(const std::string& v) { return v.empty(); }
inline bool IsEmpty(uint64_t v) { return v == 0; }
inline bool IsEmpty(int64_t v) { return v == 0; }
inline bool IsEmpty(bool v) { return !v; }
inline bool IsEmpty(const TextMap& v) { return v.empty(); }
template <class T>
bool IsEmpty(const Slice<T>& v) {
  return v.empty();
}
template <class T>
bool IsEmpty(const std::optional<T>& v) {
  return !v.has_value();
}
template <class T>
bool IsEmpty(const T&) {
  return false;
}

// ---- reading a document tree ----
// A tree format with node type N specialises Tree<N> with static members
//   bool IsAbsent(const N&)                        null, or a member that is not there
//   bool IsKind(const N&, Kind, DecodeError*)      false with a reason when the node is not that
//   size_t Count(const N&), At(const N&, size_t)   the items of a list
//   Member(const N&, const char* key)              a member of an object (absent when missing)
// and provides, in this namespace, bool Read(const N&, S*, DecodeError*) for each scalar type S
// it holds. Absent members and items leave their fields empty.
enum class Kind { kList, kObject };
template <class N>
struct Tree;

template <class N, class T>
bool Read(const N& n, Slice<T>* out, DecodeError* e);
template <class N, class T>
bool Read(const N& n, std::optional<T>* out, DecodeError* e);
template <class N, HasFields R>
bool Read(const N& n, R* out, DecodeError* e);

template <class N>
struct FieldReader {
  const N& obj;
  DecodeError* err;
  bool failed = false;
  template <class F>
  void operator()(const char* key, F& field, Omit = kKeep) {
    if (failed) return;
    const auto& member = Tree<N>::Member(obj, key);
    if (Tree<N>::IsAbsent(member)) return;
    if (!Read(member, &field, err)) {
      err->Prefix(key);
      failed = true;
    }
  }
  template <class R>
  void Inline(R& r) {
    Fields(*this, r);
  }
};

template <class N, class T>
bool Read(const N& n, Slice<T>* out, DecodeError* e) {
  if (!Tree<N>::IsKind(n, Kind::kList, e)) return false;
  out->MakePresent();
  for (size_t i = 0; i < Tree<N>::Count(n); ++i) {
    T elem{};
    const auto& item = Tree<N>::At(n, i);
    if (!Tree<N>::IsAbsent(item) && !Read(item, &elem, e)) {
      e->Prefix("[" + std::to_string(i) + "]");
      return false;
    }
    out->push_back(std::move(elem));
  }
  return true;
}

template <class N, class T>
bool Read(const N& n, std::optional<T>* out, DecodeError* e) {
  T value{};
  if (!Read(n, &value, e)) return false;
  *out = std::move(value);
  return true;
}

template <class N, HasFields R>
bool Read(const N& n, R* out, DecodeError* e) {
  if (!Tree<N>::IsKind(n, Kind::kObject, e)) return false;
  FieldReader<N> r{n, e};
  Fields(r, *out);
  return !r.failed;
}

}  // namespace zeph::api::codec
