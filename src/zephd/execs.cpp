// Handlers: terminal sessions in instances. An exec runs a shell with a terminal in the
// instance's container; its start upgrades the client's connection into the terminal's stream.
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "docker/client.h"
#include "zephd/handlers.h"
#include "zephd/names.h"
#include "zephd/random_id.h"

namespace zeph::zephd {

namespace {

using Clock = std::chrono::steady_clock;

// What an exec runs.
const std::vector<std::string> kShell = {"/bin/sh"};
// Daemon calls are short; the stream itself has no limit.
constexpr auto kDockerCallLimit = std::chrono::seconds(30);
// An exec that was never started is forgotten after this long.
constexpr auto kUnstartedLifetime = std::chrono::minutes(10);

// One exec handed out: whose it is, and the daemon's exec behind it.
struct ExecSession {
  int64_t account_id = 0;
  std::string app, region, instance;
  std::string engine_id;
  Clock::time_point created;
  bool started = false;
};

}  // namespace

/// The execs handed out and not yet ended. An exec id is known only together with the account,
/// application, region and instance that created it. Also serialises the calls to the daemon
/// client, which is not thread-safe.
class ExecSessions {
 public:
  std::string Add(ExecSession s) {
    std::lock_guard<std::mutex> lock(mu_);
    auto now = Clock::now();
    std::erase_if(sessions_, [&](const auto& kv) {
      return !kv.second.started && now - kv.second.created > kUnstartedLifetime;
    });
    std::string id = RandomLowerId(24);
    s.created = now;
    sessions_[id] = std::move(s);
    return id;
  }

  // The exec `id` when the request names the account, application, region and instance that
  // created it.
  std::optional<ExecSession> Find(const Call& call, const std::string& id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    const ExecSession& s = it->second;
    bool same = s.account_id == call.account.id && s.app == call.params.at(0) &&
                s.region == call.params.at(1) && s.instance == call.params.at(2);
    if (!same) return std::nullopt;
    return s;
  }

  // Marks the exec started; false when it was already (a stream can be started once).
  bool Start(const std::string& id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(id);
    return it != sessions_.end() && !std::exchange(it->second.started, true);
  }

  void Remove(const std::string& id) {
    std::lock_guard<std::mutex> lock(mu_);
    sessions_.erase(id);
  }

  std::mutex& DockerMutex() { return docker_mu_; }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, ExecSession> sessions_;
  std::mutex docker_mu_;
};

std::shared_ptr<ExecSessions> NewExecSessions() { return std::make_shared<ExecSessions>(); }

namespace {

docker::CallContext dockerCall() { return docker::CallContext{}.WithTimeout(kDockerCallLimit); }

// The answer for a failed daemon call about `instance`.
Response dockerFailure(const std::string& what, const std::string& instance, const Error& err) {
  std::string desc = what + " in instance " + QuoteForMessage(instance) + ": " + ErrorText(err);
  auto refused = As<docker::DaemonError>(err);
  if (refused && (refused->Status() == 404 || refused->Status() == 409)) return Conflict(desc);
  return InternalError(desc);
}

// Checks that the caller's application (first path parameter) has the instance (third) in the
// region (second); on failure *bad holds the answer.
bool findCallerInstance(Call& call, Response* bad) {
  std::lock_guard<std::mutex> lock(call.svc.store->Mutex());
  std::optional<AppRow> app = FindCallerApp(call, bad);
  if (!app) return false;
  const std::string& region = call.params.at(1);
  const std::string& id = call.params.at(2);
  if (!call.svc.catalogue->FindRegion(region)) {
    *bad = InvalidArgs("unknown region " + QuoteForMessage(region));
    return false;
  }
  std::vector<DeploymentRow> deployments;
  if (Error err = call.svc.store->ListDeployments(app->id, region, &deployments)) {
    *bad = StoreFailure(err);
    return false;
  }
  for (const auto& d : deployments) {
    std::vector<InstanceRow> instances;
    if (Error err = call.svc.store->ListInstances(d.dep.ID, &instances)) {
      *bad = StoreFailure(err);
      return false;
    }
    for (const auto& i : instances) {
      if (i.inst.ID == id) return true;
    }
  }
  *bad = NotFound("instance " + QuoteForMessage(id) + " not found in region " +
                  QuoteForMessage(region));
  return false;
}

// The exec named by the fourth path parameter, as the caller may use it; else *bad is 404.
std::optional<ExecSession> findCallerExec(Call& call, Response* bad) {
  const std::string& id = call.params.at(3);
  std::optional<ExecSession> s = call.svc.execs->Find(call, id);
  if (!s) *bad = NotFound("exec " + QuoteForMessage(id) + " not found");
  return s;
}

// Whether a header value holds `token` in its comma-separated list (case-insensitive).
bool hasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (EqualsIgnoreCase(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

Response createExec(Call& call) {
  Response bad;
  if (!findCallerInstance(call, &bad)) return bad;
  const std::string& instance = call.params.at(2);
  if (call.svc.docker == nullptr) {
    std::string why = "instances of this controller run no process", unused;
    if (Error err = call.svc.runtime->ContainerOf(instance, &unused)) why = ErrorText(err);
    return ErrorResponse(501, "NotImplemented", why);
  }
  std::string container;
  if (Error err = call.svc.runtime->ContainerOf(instance, &container)) {
    return Conflict("instance " + QuoteForMessage(instance) + " has no container: " +
                    ErrorText(err));
  }
  std::string engine_id;
  {
    std::lock_guard<std::mutex> lock(call.svc.execs->DockerMutex());
    if (Error err = call.svc.docker->ExecCreate(dockerCall(), container, kShell, &engine_id)) {
      return dockerFailure("cannot start a shell", instance, err);
    }
  }
  std::string id = call.svc.execs->Add(
      {call.account.id, call.params.at(0), call.params.at(1), instance, engine_id, {}, false});
  return JsonResponse(id);
}

Response startExec(Call& call) {
  if (!EqualsIgnoreCase(call.req.Header("Upgrade"), "tcp") ||
      !hasToken(call.req.Header("Connection"), "upgrade")) {
    return InvalidArgs("the terminal stream needs the headers Connection: Upgrade and Upgrade: tcp");
  }
  Response bad;
  std::optional<ExecSession> s = findCallerExec(call, &bad);
  if (!s) return bad;
  const std::string& id = call.params.at(3);
  if (!call.svc.execs->Start(id)) {
    return Conflict("exec " + QuoteForMessage(id) + " was started already");
  }
  docker::Client::ExecStream stream;
  {
    std::lock_guard<std::mutex> lock(call.svc.execs->DockerMutex());
    if (Error err = call.svc.docker->ExecStart(dockerCall(), s->engine_id, &stream)) {
      call.svc.execs->Remove(id);
      return dockerFailure("cannot attach to the shell", s->instance, err);
    }
  }
  std::weak_ptr<ExecSessions> execs = call.svc.execs;
  Response res;
  res.status = 101;
  res.SetHeader("Connection", "Upgrade");
  res.SetHeader("Upgrade", "tcp");
  res.takeover = std::make_shared<StreamTakeover>(
      std::exchange(stream.fd, -1), std::move(stream.early), "exec " + id + " of " + s->instance,
      [execs, id] {
        if (auto e = execs.lock()) e->Remove(id);
      });
  return res;
}

Response resizeExec(Call& call) {
  Response bad;
  std::optional<ExecSession> s = findCallerExec(call, &bad);
  if (!s) return bad;
  api::Json body;
  if (!ParseJsonObject(call, &body, &bad)) return bad;
  auto dimension = [&](const char* key, int* out) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer() || *it < 1 || *it > 65535) return false;
    *out = it->get<int>();
    return true;
  };
  int rows = 0, cols = 0;
  if (!dimension("h", &rows) || !dimension("w", &cols)) {
    return InvalidArgs("h and w must be whole numbers from 1 to 65535");
  }
  std::lock_guard<std::mutex> lock(call.svc.execs->DockerMutex());
  if (Error err = call.svc.docker->ExecResize(dockerCall(), s->engine_id, rows, cols)) {
    return dockerFailure("cannot resize the terminal", s->instance, err);
  }
  return EmptyResponse();
}

}  // namespace zeph::zephd
