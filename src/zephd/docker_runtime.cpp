// Instances as containers of a Docker daemon.
#include "zephd/docker_runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <set>

#include "base/base64.h"
#include "base/json_text.h"
#include "base/os_error.h"
#include "docker/progress.h"
#include "zephd/handlers.h"
#include "zephd/random_id.h"
#include "zephd/registry.h"
#include "zephd/store.h"

namespace zeph::zephd {

namespace {

// Short daemon calls; pulls and log reads may take longer.
constexpr auto kCallLimit = std::chrono::seconds(60);
// Bounds a whole pull, not just the request: pullFromRegistry builds one context from it and uses
// it both for ImageCreate and for draining the progress body.
constexpr auto kPullLimit = std::chrono::minutes(10);

// Each call builds a fresh context, so the deadline starts at that daemon call and applies per
// call, not to a whole method such as Start or SearchLogs.
docker::CallContext callContext(std::chrono::nanoseconds limit = kCallLimit) {
  return docker::CallContext{api::Context(), std::nullopt}.WithTimeout(limit);
}

// Only a daemon answer with status 404 counts as "not found"; any other error, including one that
// is not a DaemonError, makes callers treat the call as a real failure.
bool isNotFound(const Error& err) {
  auto daemon = As<docker::DaemonError>(err);
  return daemon && daemon->Status() == 404;
}

// The daemon's state word as instance records show it: "running" -> "Running".
std::string statusWord(const std::string& state) {
  // An empty state gives "Unknown"; otherwise only the first byte is upper-cased, e.g. "exited"
  // becomes "Exited" and the rest stays as the daemon wrote it.
  if (state.empty()) return "Unknown";
  std::string s = state;
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Milliseconds since the epoch of a query bound; `fallback` when empty or malformed.
int64_t millis(const std::string& text, int64_t fallback) {
  // The whole text must parse as a base-10 integer: "1700" gives 1700, while "", "12a", " 5" or a
  // value too large for int64 give the fallback; "-3" parses to -3.
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() ? v : fallback;
}

}  // namespace

Error ProbeDocker(docker::Settings* settings, std::chrono::milliseconds timeout,
                  std::string* daemon_version) {
  std::unique_ptr<docker::Client> client;
  if (Error err = docker::Client::New(*settings, &client)) return err;
  docker::VersionInfo info;
  if (Error err = client->ServerVersion(callContext(timeout), &info)) return err;
  if (info.ApiVersion.empty()) return Errorf("the daemon's version answer names no API version");
  // Settings change only after the daemon answered with a non-empty API version; on any failure
  // *settings is left as it was.
  settings->api_version = info.ApiVersion;
  settings->api_version_is_default = false;
  *daemon_version = info.Version;
  return nullptr;
}

Error RuntimeOwnerId(const std::string& data_dir, std::string* out) {
  const std::string path = data_dir + "/runtime.id";
  std::string text;
  // Any read failure leads to creating an id, not only a missing file; if the file exists but
  // cannot be read, the O_EXCL open below fails and an error is returned instead.
  if (ReadWholeFile(path, &text) == nullptr) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.size() >= 8 && std::all_of(text.begin(), text.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        })) {
      *out = text;
      return nullptr;
    }
    return Errorf(path + " does not hold a runtime id (8 or more lower-case letters and digits)");
  }
  std::string id = RandomLowerId(12);
  // O_EXCL makes creation fail when the file already exists, so an id that is already there is
  // never overwritten; the file is readable by its owner only.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Errorf("cannot create " + path + ": " + std::strerror(errno));
  std::string line = id + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // fsync runs even after a short write, and ok stays true only when both the write and the fsync
  // succeeded; the descriptor is closed either way.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok) return Errorf("cannot write " + path);
  *out = id;
  return nullptr;
}

DockerRuntime::DockerRuntime(std::unique_ptr<docker::Client> client, std::string owner,
                             ImageRegistry* const* registry)
    : client_(std::move(client)), owner_(std::move(owner)), registry_(registry) {}

// For example, owner "k3x9a2b7" and instance "d1-ab3cd" give "zephd-k3x9a2b7-d1-ab3cd"; Start,
// Remove, Status, ContainerOf and StdLogs reach containers by this name.
std::string DockerRuntime::ContainerName(const std::string& instance_id) const {
  return "zephd-" + owner_ + "-" + instance_id;
}

Error DockerRuntime::pullFromRegistry(ImageRegistry& registry, const std::string& repository,
                                      const std::string& ref) {
  // A registry token of our own: pull, on this one repository, for five minutes.
  time_t now = std::time(nullptr);
  // Token claims: the registry's issuer and service, subject "zephd", pull access on this one
  // repository, valid from now for 300 seconds.
  std::string jwt = registry.Signer().Sign(
      RegistryClaims(ImageRegistry::kIssuer, ImageRegistry::kService, "zephd",
                     {RegistryAccess{"repository", repository, {"pull"}}}, now, now + 300));
  // The token and the registry address go to ImageCreate as JSON, base64-encoded.
  api::Json auth = {{"registrytoken", jwt}, {"serveraddress", registry.Address()}};
  std::unique_ptr<docker::Body> body;
  docker::CallContext ctx = callContext(kPullLimit);
  if (Error err = client_->ImageCreate(ctx, ref, Base64Encode(EncodeJson(auth)), &body)) {
    return err;
  }
  // The progress body is drained with every message discarded; the result of reading it is the
  // result of the pull.
  return docker::DisplayJSONMessagesStream(*body, [](std::string_view) {}, {});
}

Error DockerRuntime::resolveImage(const InstancePlan& plan, std::string* ref) {
  const std::string& image = plan.release.Image;
  // Read through the pointer on each call, so a registry set after construction is used on the
  // next start; null means there is no registry.
  ImageRegistry* registry = *registry_;
  Error pull_err;
  if (registry) {
    std::string prefix = registry->Address() + "/";
    std::string repository, tag;
    // rfind at position 0 is a prefix test: true only when the image begins with the registry
    // address and "/".
    if (image.rfind(prefix, 0) == 0) {
      // A reference into our registry: only the account's own repositories.
      std::string rest = image.substr(prefix.size());
      // With account "ann", an image under the registry address followed by "ann/" passes, while
      // one followed by "bob/" is refused before any pull.
      if (rest.rfind(plan.account + "/", 0) != 0) {
        return Errorf("image " + image + " lies outside the repositories of account " +
                      plan.account);
      }
      Account owner;
      owner.name = plan.account;
      // The account part is stripped, so ImageRepository receives the same relative name as for an
      // image given without the registry address.
      repository = ImageRepository(owner, rest.substr(plan.account.size() + 1), &tag);
    } else {
      Account owner;
      owner.name = plan.account;
      repository = ImageRepository(owner, image, &tag);
    }
    std::string full = prefix + repository + ":" + tag;
    pull_err = pullFromRegistry(*registry, repository, full);
    if (!pull_err) {
      *ref = full;
      return nullptr;
    }
    // An image named explicitly in the registry has no fallback; only other images go on to the
    // daemon's local check.
    if (image.rfind(prefix, 0) == 0) {
      return Errorf("cannot pull image " + image + ": " + ErrorText(pull_err));
    }
  }
  // Not in the registry: an image the daemon already has is used as it is.
  bool found = false;
  // A failed existence query ends resolution with that error; only a clean "not found" leads to
  // the message below.
  if (Error err = client_->ImageExists(callContext(), image, &found)) return err;
  if (found) {
    *ref = image;
    return nullptr;
  }
  std::string why = registry ? "it is not in the registry (" + ErrorText(pull_err) + ")"
                             : "the image registry is not available";
  return Errorf("image " + image + " is not on the Docker daemon, and " + why +
                "; push it with: zephctl push " + image);
}

Error DockerRuntime::startOne(const InstancePlan& plan, const std::string& image,
                              api::AppsInstance* out) {
  api::AppsInstance inst;
  // The instance id is the deployment id, "-", and 5 random lower-case characters; it also names
  // the container and fills its instance label.
  inst.ID = plan.deployment_id + "-" + RandomLowerId(5);
  docker::Client::ContainerConfig config;
  config.image = image;
  // Command replaces the image's entrypoint and Args become its cmd; empty vectors leave the
  // config's lists empty.
  config.entrypoint.assign(plan.release.Command.begin(), plan.release.Command.end());
  config.cmd.assign(plan.release.Args.begin(), plan.release.Args.end());
  for (const auto& e : plan.release.Env) config.env.push_back(e.Key + "=" + e.Value);
  // These labels are what SearchLogs and Reconcile filter on to find this owner's containers.
  config.labels = {{kOwnerLabel, owner_},           {kAppLabel, plan.app},
                   {kDeploymentLabel, plan.deployment_id}, {kInstanceLabel, inst.ID},
                   {kReleaseLabel, plan.release.Name},     {kRegionLabel, plan.region}};
  config.network_mode = "none";
  const std::string name = ContainerName(inst.ID);
  std::string id;
  Error err = client_->ContainerCreate(callContext(), name, config, &id);
  if (!err) err = client_->ContainerStart(callContext(), id);
  // A failed create or start removes the container by name, ignoring that removal's result so the
  // original error is the one reported.
  if (err) {
    // A creation that failed half-way may still have left the container.
    client_->ContainerRemove(callContext(), name);
    return Errorf("cannot run the container of instance " + inst.ID + ": " + ErrorText(err));
  }
  // The status is set to "Running" once start succeeds, without asking the daemon again.
  inst.Ctime = Timestamp::Now();
  inst.Status = "Running";
  *out = std::move(inst);
  return nullptr;
}

Error DockerRuntime::Start(const InstancePlan& plan, int64_t count,
                           std::vector<api::AppsInstance>* out) {
  // One lock covers image resolution (a pull may take up to kPullLimit) and all starts, so other
  // runtime calls wait meanwhile.
  std::lock_guard<std::mutex> lock(mu_);
  out->clear();
  // A count of zero or less succeeds with an empty result and resolves no image.
  if (count <= 0) return nullptr;
  std::string image;
  if (Error err = resolveImage(plan, &image)) return err;
  for (int64_t i = 0; i < count; ++i) {
    api::AppsInstance inst;
    if (Error err = startOne(plan, image, &inst)) {
      // All or nothing: containers already started in this call are removed, with removal errors
      // ignored, and out is emptied before the error returns.
      for (const auto& started : *out) client_->ContainerRemove(callContext(), ContainerName(started.ID));
      out->clear();
      return err;
    }
    out->push_back(std::move(inst));
  }
  return nullptr;
}

Error DockerRuntime::Remove(const std::vector<std::string>& ids) {
  std::lock_guard<std::mutex> lock(mu_);
  Error first;
  for (const std::string& id : ids) {
    Error err = client_->ContainerRemove(callContext(), ContainerName(id));
    // Every id is tried even after a failure; only the first error is returned.
    if (err && !first) first = err;
  }
  return first;
}

std::string DockerRuntime::Status(const std::string& id, const std::string& recorded) {
  std::lock_guard<std::mutex> lock(mu_);
  docker::Client::ContainerSummary c;
  Error err = client_->ContainerInspect(callContext(), ContainerName(id), &c);
  // A 404 means the container is gone; any other error returns the recorded status, so a failing
  // daemon never marks an instance Gone.
  if (isNotFound(err)) return kGoneStatus;
  if (err) return recorded;
  return statusWord(c.state);
}

Error DockerRuntime::ContainerOf(const std::string& id, std::string* container_id) {
  std::lock_guard<std::mutex> lock(mu_);
  docker::Client::ContainerSummary c;
  Error err = client_->ContainerInspect(callContext(), ContainerName(id), &c);
  if (isNotFound(err)) return Errorf("the container of instance " + id + " is gone");
  if (err) return err;
  *container_id = c.id;
  return nullptr;
}

Error DockerRuntime::StdLogs(const std::string& id, int64_t tail, int64_t limit_bytes,
                             std::vector<std::string>* out) {
  std::lock_guard<std::mutex> lock(mu_);
  out->clear();
  std::vector<docker::Client::LogLine> lines;
  Error err = client_->ContainerLogs(callContext(), ContainerName(id), tail, false, 0, &lines);
  if (isNotFound(err)) return Errorf("the container of instance " + id + " is gone");
  if (err) return err;
  // The first limit_bytes bytes of what the tail selected.
  uint64_t left = limit_bytes > 0 ? static_cast<uint64_t>(limit_bytes) : UINT64_MAX;
  for (auto& line : lines) {
    if (left == 0) break;
    if (line.text.size() > left) line.text.resize(left);
    left -= line.text.size();
    out->push_back(std::move(line.text));
  }
  return nullptr;
}

Error DockerRuntime::SearchLogs(const LogQuery& q, std::vector<api::Record>* out) {
  std::lock_guard<std::mutex> lock(mu_);
  out->clear();
  // Containers must match owner, app, release and region exactly; the instance filter is added
  // only when one is asked for.
  std::vector<std::string> filters = {std::string(kOwnerLabel) + "=" + owner_,
                                      std::string(kAppLabel) + "=" + q.app,
                                      std::string(kReleaseLabel) + "=" + q.release,
                                      std::string(kRegionLabel) + "=" + q.region};
  if (!q.instance_id.empty()) filters.push_back(std::string(kInstanceLabel) + "=" + q.instance_id);
  std::vector<docker::Client::ContainerSummary> containers;
  if (Error err = client_->ContainerList(callContext(), filters, &containers)) return err;
  // An empty or malformed bound leaves that side open.
  const int64_t from = millis(q.from, INT64_MIN), to = millis(q.to, INT64_MAX);
  struct Found {
    int64_t ms;
    api::Record record;
  };
  std::vector<Found> found;
  for (const auto& c : containers) {
    std::vector<docker::Client::LogLine> lines;
    // since is whole seconds, rounded down: from 5123 gives since 5, so the daemon may return
    // lines from up to a second early, which the millisecond check below drops.
    int64_t since = from > 0 ? from / 1000 : 0;
    Error err = client_->ContainerLogs(callContext(), c.id, 0, true, since, &lines);
    // A container removed between listing and reading is skipped; other errors abort the whole
    // search.
    if (isNotFound(err)) continue;  // removed meanwhile
    if (err) return err;
    for (auto& line : lines) {
      // "2026-12-16T17:39:27.123456789Z message"
      size_t blank = line.text.find(' ');
      Timestamp t;
      if (blank == std::string::npos || !ParseRFC3339(line.text.substr(0, blank), &t)) continue;
      // For example, unix_sec 5 and nsec 123456789 give 5123 ms; lines without a parseable
      // timestamp were skipped above.
      int64_t ms = t.unix_sec * 1000 + t.nsec / 1000000;
      if (ms < from || ms > to) continue;
      std::string message = line.text.substr(blank + 1);
      if (!message.empty() && message.back() == '\n') message.pop_back();
      // The keyword match is a case-sensitive substring test on the message without its trailing
      // newline.
      if (!q.keyword.empty() && message.find(q.keyword) == std::string::npos) continue;
      std::string type = line.stderr_stream ? "stderr" : "stdout";
      if (!q.type.empty() && q.type != type) continue;
      found.push_back({ms, api::Record{c.Label(kInstanceLabel), std::move(message),
                                       line.text.substr(0, blank), type}});
    }
  }
  // Stable sort: records with equal milliseconds keep their gathering order, per container in list
  // order.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.ms < b.ms; });
  // size is parsed like a bound; empty, malformed or not positive means no cap, otherwise the
  // earliest records are kept.
  int64_t size = millis(q.size, 0);
  if (size > 0 && found.size() > static_cast<uint64_t>(size)) found.resize(size);
  for (auto& f : found) out->push_back(std::move(f.record));
  return nullptr;
}

Error DockerRuntime::Reconcile(Store& store, std::string* report) {
  // The store first, then the runtime: the order request handling takes them in.
  std::lock_guard<std::mutex> store_lock(store.Mutex());
  std::lock_guard<std::mutex> lock(mu_);
  report->clear();
  std::vector<docker::Client::ContainerSummary> containers;
  if (Error err = client_->ContainerList(callContext(), {std::string(kOwnerLabel) + "=" + owner_},
                                         &containers)) {
    return err;
  }
  std::vector<InstanceRow> rows;
  if (Error err = store.ListAllInstances(&rows)) return err;
  std::set<std::string> recorded, running;
  for (const auto& r : rows) recorded.insert(r.inst.ID);
  int removed = 0, lost = 0;
  for (const auto& c : containers) {
    std::string instance = c.Label(kInstanceLabel);
    // recorded holds every stored instance whatever its status, including Gone ones.
    if (recorded.count(instance)) {
      running.insert(instance);
      continue;
    }
    // Started just before zephd stopped, never recorded: no one knows of it.
    if (Error err = client_->ContainerRemove(callContext(), c.id)) return err;
    ++removed;
  }
  for (const auto& r : rows) {
    // Rows already Gone are not rewritten or counted again.
    if (running.count(r.inst.ID) || r.inst.Status == kGoneStatus) continue;
    if (Error err = store.SetInstanceStatus(r.inst.ID, kGoneStatus)) return err;
    ++lost;
  }
  if (removed > 0) {
    *report += "removed " + std::to_string(removed) + " container(s) that had no instance record";
  }
  if (lost > 0) {
    if (!report->empty()) *report += "; ";
    *report += std::to_string(lost) + " instance(s) lost their container (status " +
               kGoneStatus + ")";
  }
  return nullptr;
}

}  // namespace zeph::zephd
