// Docker Engine API operations on containers: create, start, inspect, list, remove, logs.
#include <nlohmann/json.hpp>

#include "docker/client.h"
#include "docker/exchange.h"

namespace zeph::docker {
namespace {

using Json = nlohmann::json;

// Returns the named member only when `doc` is an object and that member is a string; a missing,
// null or non-string member yields "" instead of throwing.
std::string textOf(const Json& doc, const char* name) {
  auto it = doc.is_object() ? doc.find(name) : doc.end();
  return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

// Keeps only string-valued entries, so a non-string value is dropped instead of failing the whole
// read. Non-object input, including null, gives an empty list. Entries come out in the order
// nlohmann::json iterates them, which for the default object type is sorted by key.
std::vector<std::pair<std::string, std::string>> labelsOf(const Json& labels) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!labels.is_object()) return out;
  for (const auto& [key, value] : labels.items()) {
    if (value.is_string()) out.emplace_back(key, value.get<std::string>());
  }
  return out;
}

// True only for a daemon answer with status 404; transport failures and other statuses such as 409
// count as not found = false.
bool notFound(const Error& err) {
  auto daemon = As<DaemonError>(err);
  return daemon && daemon->Status() == 404;
}

// Splits one frame's payload into lines, each keeping its line break.
void appendLines(bool stderr_stream, std::string_view payload,
                 std::vector<Client::LogLine>* out) {
  // Example: "one\ntwo" gives "one\n" then "two"; a trailing piece without a break is kept as its
  // own line and never joined with the next frame. An empty payload adds nothing.
  while (!payload.empty()) {
    size_t nl = payload.find('\n');
    size_t len = nl == std::string_view::npos ? payload.size() : nl + 1;
    out->push_back({stderr_stream, std::string(payload.substr(0, len))});
    payload.remove_prefix(len);
  }
}

}  // namespace

// Linear scan in which the first matching key wins. An absent key and a key with an empty value
// both give "".
std::string Client::ContainerSummary::Label(const std::string& key) const {
  for (const auto& [k, v] : labels) {
    if (k == key) return v;
  }
  return {};
}

// `found` is true only when the inspect call succeeds. A 404 means found = false with no error;
// any other error is returned with found = false.
Error Client::ImageExists(const CallContext& ctx, const std::string& ref, bool* found) {
  Json doc;
  Error err = GetJson(ctx, {"GET", "/images/" + ref + "/json", {}, {}, true}, &doc);
  *found = !err;
  return notFound(err) ? nullptr : err;
}

Error Client::ContainerCreate(const CallContext& ctx, const std::string& name,
                              const ContainerConfig& config, std::string* id) {
  // Image is always sent. Entrypoint, Cmd and Env are sent only when non-empty, so that the
  // image's own values apply.
  Json body = {{"Image", config.image}};
  if (!config.entrypoint.empty()) body["Entrypoint"] = config.entrypoint;
  if (!config.cmd.empty()) body["Cmd"] = config.cmd;
  if (!config.env.empty()) body["Env"] = config.env;
  // Labels is always sent, as {} when there are none.
  Json labels = Json::object();
  for (const auto& [k, v] : config.labels) labels[k] = v;
  body["Labels"] = labels;
  Json host = Json::object();
  // NetworkDisabled is sent only together with a network mode, and it is true only for "none".
  // HostConfig is always sent, possibly as an empty object.
  if (!config.network_mode.empty()) {
    host["NetworkMode"] = config.network_mode;
    body["NetworkDisabled"] = config.network_mode == "none";
  }
  body["HostConfig"] = host;
  Call call{"POST", "/containers/create", {{"name", name}}, {}, true, body.dump()};
  Json doc;
  if (Error err = GetJson(ctx, call, &doc)) return err;
  *id = textOf(doc, "Id");
  if (id->empty()) return Errorf("the daemon's answer to a container creation names no id");
  return nullptr;
}

Error Client::ContainerStart(const CallContext& ctx, const std::string& id) {
  std::string ignored;
  // The answer body is collected into a throwaway string; only the returned error matters.
  return GetText(ctx, {"POST", "/containers/" + id + "/start", {}, {}, true}, &ignored);
}

Error Client::ContainerInspect(const CallContext& ctx, const std::string& id,
                               ContainerSummary* out) {
  Json doc;
  if (Error err = GetJson(ctx, {"GET", "/containers/" + id + "/json", {}, {}, true}, &doc)) {
    return err;
  }
  out->id = textOf(doc, "Id");
  // The state comes from State.Status of the inspect document. A missing State, or one that is not
  // an object, gives "".
  out->state = doc.is_object() && doc.contains("State") ? textOf(doc["State"], "Status") : "";
  // A missing or null Config.Labels defaults to a null Json, which labelsOf turns into an empty
  // list.
  out->labels = doc.is_object() && doc.contains("Config") && doc["Config"].is_object()
                    ? labelsOf(doc["Config"].value("Labels", Json()))
                    : decltype(out->labels){};
  return nullptr;
}

Error Client::ContainerList(const CallContext& ctx, const std::vector<std::string>& labels,
                            std::vector<ContainerSummary>* out) {
  // Gives {"label":[...]}, one label filter per entry; an empty vector sends an empty filter list.
  // all=1 lists stopped containers too.
  Json filters = {{"label", labels}};
  Json doc;
  Call call{"GET", "/containers/json", {{"all", "1"}, {"filters", filters.dump()}}, {}, true};
  if (Error err = GetJson(ctx, call, &doc)) return err;
  // A null answer is taken as an empty list. Any other non-array answer fails before `out` is
  // cleared, so the caller's vector is untouched.
  if (!doc.is_array() && !doc.is_null()) {
    return Errorf("json: cannot unmarshal the container list: not an array");
  }
  out->clear();
  for (const Json& c : doc.is_array() ? doc : Json::array()) {
    // List entries carry State as a plain string and Labels at the top level, unlike the nested
    // shape of the inspect document.
    out->push_back({textOf(c, "Id"), textOf(c, "State"),
                    labelsOf(c.is_object() ? c.value("Labels", Json()) : Json())});
  }
  return nullptr;
}

Error Client::ContainerRemove(const CallContext& ctx, const std::string& id) {
  std::string ignored;
  Error err = GetText(
      ctx, {"DELETE", "/containers/" + id, {{"force", "1"}, {"v", "1"}}, {}, true}, &ignored);
  // force=1 removes a running container and v=1 its anonymous volumes. A 404 counts as success, so
  // removing twice is harmless, while other errors such as 409 are returned.
  return notFound(err) ? nullptr : err;
}

Error Client::ContainerLogs(const CallContext& ctx, const std::string& id, int64_t tail,
                            bool timestamps, int64_t since, std::vector<LogLine>* out) {
  // A tail of zero or less asks for all lines. since is sent only when positive and timestamps
  // only when true.
  api::QueryPairs query{{"stdout", "1"}, {"stderr", "1"},
                        {"tail", tail > 0 ? std::to_string(tail) : "all"}};
  if (timestamps) query.push_back({"timestamps", "1"});
  if (since > 0) query.push_back({"since", std::to_string(since)});
  std::string raw;
  if (Error err = GetText(ctx, {"GET", "/containers/" + id + "/logs", query, {}, true}, &raw)) {
    return err;
  }
  // Frames: one byte naming the stream (1 stdout, 2 stderr), three zero bytes, the payload's
  // length (four bytes, big-endian), the payload.
  out->clear();
  // Each frame has an 8-byte head. Example: frame(2, "err\n") is 02 00 00 00 00 00 00 04 followed
  // by the 4 payload bytes.
  size_t at = 0;
  while (at + 8 <= raw.size()) {
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(raw[i])); };
    uint32_t len = byte(at + 4) << 24 | byte(at + 5) << 16 | byte(at + 6) << 8 | byte(at + 7);
    // Written as a subtraction so that a huge `len` cannot overflow `at + 8 + len`. It cannot
    // underflow, because the loop condition guarantees at + 8 <= size.
    if (raw.size() - at - 8 < len) break;
    // Only stream byte 2 is taken as stderr; any other value is treated as stdout.
    appendLines(raw[at] == 2, std::string_view(raw).substr(at + 8, len), out);
    at += 8 + len;
  }
  // Leftover bytes, either an incomplete head or a payload cut short, fail the call. `out` still
  // holds the lines parsed so far. An empty answer gives no lines and no error.
  if (at != raw.size()) return Errorf("the daemon's log stream ends inside a frame");
  return nullptr;
}

}  // namespace zeph::docker
