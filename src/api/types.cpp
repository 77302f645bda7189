// JSON forms of the wire records. Each record lists its fields once (Fields below); one visitor
// writes them and another reads them, so key names, order and omit-empty rules cannot drift.
#include "api/types.h"

#include <concepts>
#include <type_traits>

namespace zeph::api {
namespace codec {

enum Omit { kKeep, kOmitEmpty };

// Where and why a decoding failed: path like "instances[2].ctime" and the reason.
struct DecodeError {
  std::string path;
  std::string reason;
  void Prefix(const std::string& step) {
    path = path.empty() || path[0] == '[' ? step + path : step + "." + path;
  }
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

// ---- writing ----
struct Writer;
template <class R>
concept HasFields = requires(Writer& w, const R& r) { Fields(w, r); };

inline Json Put(const std::string& v) { return v; }
inline Json Put(uint64_t v) { return v; }
inline Json Put(int64_t v) { return v; }
inline Json Put(uint32_t v) { return v; }
inline Json Put(bool v) { return v; }
inline Json Put(const Json& v) { return v; }
inline Json Put(const Timestamp& v) { return FormatRFC3339Nano(v); }
inline Json Put(const TextMap& v) {
  if (v.IsNull()) return nullptr;
  Json obj = Json::object();
  for (const auto& [k, val] : v) obj[k] = val;
  return obj;
}
template <class T>
Json Put(const Slice<T>& v);
template <class T>
Json Put(const std::optional<T>& v);
template <HasFields R>
Json Put(const R& r);

struct Writer {
  Json obj = Json::object();
  template <class F>
  void operator()(const char* key, const F& field, Omit omit = kKeep) {
    if (omit == kOmitEmpty && IsEmpty(field)) return;
    obj[key] = Put(field);
  }
  template <class R>
  void Inline(const R& r) {
    Fields(*this, r);
  }
};

template <class T>
Json Put(const Slice<T>& v) {
  if (v.IsNull()) return nullptr;
  Json arr = Json::array();
  for (const auto& e : v) arr.push_back(Put(e));
  return arr;
}
template <class T>
Json Put(const std::optional<T>& v) {
  return v ? Put(*v) : Json(nullptr);
}
template <HasFields R>
Json Put(const R& r) {
  Writer w;
  Fields(w, r);
  return std::move(w.obj);
}

// ---- reading: null is handled by the caller (the field stays empty) ----
inline bool Fail(DecodeError* e, std::string reason) {
  e->reason = std::move(reason);
  return false;
}
inline bool WrongType(const Json& v, const char* expected, DecodeError* e) {
  return Fail(e, std::string("expected ") + expected + ", got " + v.type_name());
}

// Any JSON integer as a sign and magnitude; fails for other types and fractions.
inline bool GetInteger(const Json& v, bool* negative, uint64_t* magnitude, DecodeError* e) {
  if (v.is_number_float()) return Fail(e, "number " + v.dump() + " is not an integer");
  if (!v.is_number()) return WrongType(v, "a number", e);
  if (v.is_number_unsigned()) {
    *negative = false;
    *magnitude = v.get<uint64_t>();
  } else {
    int64_t s = v.get<int64_t>();
    *negative = s < 0;
    *magnitude = s < 0 ? uint64_t(0) - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
  }
  return true;
}

inline bool GetUnsigned(const Json& v, uint64_t max, uint64_t* out, DecodeError* e) {
  bool negative;
  uint64_t m;
  if (!GetInteger(v, &negative, &m, e)) return false;
  if (negative) return Fail(e, "negative number " + v.dump() + " for an unsigned field");
  if (m > max) return Fail(e, "number " + v.dump() + " is too large for its field");
  *out = m;
  return true;
}

inline bool Get(const Json& v, uint64_t* out, DecodeError* e) {
  return GetUnsigned(v, UINT64_MAX, out, e);
}
inline bool Get(const Json& v, uint32_t* out, DecodeError* e) {
  uint64_t wide;
  if (!GetUnsigned(v, UINT32_MAX, &wide, e)) return false;
  *out = static_cast<uint32_t>(wide);
  return true;
}
inline bool Get(const Json& v, int64_t* out, DecodeError* e) {
  bool negative;
  uint64_t m;
  if (!GetInteger(v, &negative, &m, e)) return false;
  if (!negative && m > uint64_t(INT64_MAX)) {
    return Fail(e, "number " + v.dump() + " is too large for its field");
  }
  *out = negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  return true;
}
inline bool Get(const Json& v, std::string* out, DecodeError* e) {
  if (!v.is_string()) return WrongType(v, "a string", e);
  *out = v.get<std::string>();
  return true;
}
inline bool Get(const Json& v, bool* out, DecodeError* e) {
  if (!v.is_boolean()) return WrongType(v, "true or false", e);
  *out = v.get<bool>();
  return true;
}
inline bool Get(const Json& v, Json* out, DecodeError*) {
  *out = v;
  return true;
}
inline bool Get(const Json& v, Timestamp* out, DecodeError* e) {
  if (!v.is_string()) return WrongType(v, "an RFC 3339 time text", e);
  if (!ParseRFC3339(v.get<std::string>(), out)) {
    return Fail(e, "invalid RFC 3339 time " + v.dump());
  }
  return true;
}
inline bool Get(const Json& v, TextMap* out, DecodeError* e) {
  if (!v.is_object()) return WrongType(v, "an object", e);
  out->MakePresent();
  for (const auto& [k, val] : v.items()) {
    std::string text;
    if (!val.is_null() && !Get(val, &text, e)) {
      e->Prefix(k);
      return false;
    }
    (*out)[k] = std::move(text);
  }
  return true;
}
template <class T>
bool Get(const Json& v, Slice<T>* out, DecodeError* e);
template <class T>
bool Get(const Json& v, std::optional<T>* out, DecodeError* e);
template <class R>
  requires HasFields<R>
bool Get(const Json& v, R* out, DecodeError* e);

struct Reader {
  const Json& obj;
  DecodeError* err;
  bool failed = false;
  template <class F>
  void operator()(const char* key, F& field, Omit = kKeep) {
    if (failed) return;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return;
    if (!Get(*it, &field, err)) {
      err->Prefix(key);
      failed = true;
    }
  }
  template <class R>
  void Inline(R& r) {
    Fields(*this, r);
  }
};

template <class T>
bool Get(const Json& v, Slice<T>* out, DecodeError* e) {
  if (!v.is_array()) return WrongType(v, "an array", e);
  out->MakePresent();
  for (size_t i = 0; i < v.size(); ++i) {
    T elem{};
    if (!v[i].is_null() && !Get(v[i], &elem, e)) {
      e->Prefix("[" + std::to_string(i) + "]");
      return false;
    }
    out->push_back(std::move(elem));
  }
  return true;
}
template <class T>
bool Get(const Json& v, std::optional<T>* out, DecodeError* e) {
  T value{};
  if (!Get(v, &value, e)) return false;
  *out = std::move(value);
  return true;
}
template <class R>
  requires HasFields<R>
bool Get(const Json& v, R* out, DecodeError* e) {
  if (!v.is_object()) return WrongType(v, "an object", e);
  Reader r{v, e};
  Fields(r, *out);
  return !r.failed;
}

// The base part of a record, with the record's constness.
template <class Base, class R>
auto& BaseOf(R& r) {
  if constexpr (std::is_const_v<R>) {
    return static_cast<const Base&>(r);
  } else {
    return static_cast<Base&>(r);
  }
}

// ---- the records: key, field, omit-empty, in wire order ----
#define ZEPH_FIELDS(T) \
  template <class V, class R> \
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

// Decodes into a fresh value and hands it over only when everything fit, so a failed decoding
// leaves *out as it was. JSON null leaves *out untouched.
template <class T>
Error Decode(const Json& j, T* out) {
  if (j.is_null()) return nullptr;
  DecodeError e;
  T value{};
  if (!Get(j, &value, &e)) {
    return Errorf(e.path.empty() ? "cannot decode JSON: " + e.reason
                                 : "cannot decode \"" + e.path + "\": " + e.reason);
  }
  *out = std::move(value);
  return nullptr;
}

}  // namespace codec

Json ToJson(const std::string& v) { return codec::Put(v); }
Error FromJson(const Json& j, std::string* out) { return codec::Decode(j, out); }
Json ToJson(uint32_t v) { return codec::Put(v); }
Error FromJson(const Json& j, uint32_t* out) { return codec::Decode(j, out); }
Json ToJson(const Json& v) { return v; }
Error FromJson(const Json& j, Json* out) {
  *out = j;
  return nullptr;
}

#define ZEPH_JSON_RECORD(T)                                                          \
  Json ToJson(const T& v) { return codec::Put(v); }                                 \
  Error FromJson(const Json& j, T* out) { return codec::Decode(j, out); }

ZEPH_JSON_RECORDS(ZEPH_JSON_RECORD)

#undef ZEPH_JSON_RECORD

}  // namespace zeph::api
