// Supervision of the docker-registry process and zephd's own reads from it.
#include "zephd/registry.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/json_text.h"
#include "base/timestamp.h"
#include "zephd/random_id.h"

// The process environment, which spawn copies (without the REGISTRY_ variables) into the child's
// environment.
extern char** environ;

namespace zeph::zephd {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// True when 127.0.0.1:`port` can be bound now (0 asks for any free port, returned in *port).
bool bindLoopback(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // SO_REUSEADDR lets a port still in TIME_WAIT from an earlier registry count as bindable.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(*port);
  socklen_t len = sizeof sa;
  // With port 0 the kernel picks a free port and getsockname reads back which one, e.g. 0 goes in
  // and 41237 comes out; the socket is closed again either way.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0;
  ::close(fd);
  if (ok) *port = ntohs(sa.sin_port);
  return ok;
}

bool connectsTo(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// Creates only the last component of `dir`, with mode 0700; an existing entry is accepted only
// when it is a directory, so a plain file of that name fails.
bool makeDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns only the first line; a missing file gives an empty string.
std::string readSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// The registry's port: the one used last time when it is still free, so that image references
// handed out earlier stay valid; otherwise a fresh one.
uint16_t choosePort(const std::string& dir) {
  std::string last = readSmallFile(dir + "/port");
  // strtol gives 0 for empty or non-numeric text, and anything outside 1..65535 also becomes 0,
  // meaning no saved port: "5000" gives 5000, "" and "70000" give 0.
  long n = std::strtol(last.c_str(), nullptr, 10);
  uint16_t port = n > 0 && n < 65536 ? static_cast<uint16_t>(n) : 0;
  if (port != 0 && bindLoopback(&port)) return port;
  port = 0;
  if (!bindLoopback(&port)) return 0;
  // The port file is rewritten only when a fresh port was chosen; a reused port leaves the file as
  // it is.
  std::ofstream(dir + "/port") << port << "\n";
  return port;
}

// Builds the docker-registry YAML: filesystem storage under `dir`/storage with deletes allowed,
// HTTP on the loopback port, and token auth that sends clients to `realm` and checks tokens
// against `cert` with the class's service and issuer names.
Error writeConfig(const std::string& path, const std::string& dir, uint16_t port,
                  const std::string& realm, const std::string& cert) {
  YAML::Emitter y;
  y << YAML::BeginMap;
  y << YAML::Key << "version" << YAML::Value << "0.1";
  y << YAML::Key << "log" << YAML::Value << YAML::BeginMap;
  y << YAML::Key << "level" << YAML::Value << "info";
  y << YAML::Key << "formatter" << YAML::Value << "text";
  y << YAML::Key << "accesslog" << YAML::Value << YAML::BeginMap << YAML::Key << "disabled"
    << YAML::Value << true << YAML::EndMap;
  y << YAML::EndMap;
  y << YAML::Key << "storage" << YAML::Value << YAML::BeginMap;
  y << YAML::Key << "filesystem" << YAML::Value << YAML::BeginMap << YAML::Key
    << "rootdirectory" << YAML::Value << YAML::DoubleQuoted << dir + "/storage" << YAML::EndMap;
  y << YAML::Key << "delete" << YAML::Value << YAML::BeginMap << YAML::Key << "enabled"
    << YAML::Value << true << YAML::EndMap;
  y << YAML::EndMap;
  y << YAML::Key << "http" << YAML::Value << YAML::BeginMap;
  y << YAML::Key << "addr" << YAML::Value << "127.0.0.1:" + std::to_string(port);
  // A new random HTTP secret on every write, so it changes each time zephd starts the registry.
  y << YAML::Key << "secret" << YAML::Value << RandomKey(24);
  y << YAML::EndMap;
  y << YAML::Key << "auth" << YAML::Value << YAML::BeginMap << YAML::Key << "token"
    << YAML::Value << YAML::BeginMap;
  y << YAML::Key << "realm" << YAML::Value << YAML::DoubleQuoted << realm;
  y << YAML::Key << "service" << YAML::Value << ImageRegistry::kService;
  y << YAML::Key << "issuer" << YAML::Value << ImageRegistry::kIssuer;
  y << YAML::Key << "rootcertbundle" << YAML::Value << YAML::DoubleQuoted << cert;
  y << YAML::EndMap << YAML::EndMap;
  y << YAML::EndMap;
  // Written to a temporary file with mode 0600 and renamed over `path`, so a reader sees either
  // the old or the new configuration whole.
  std::string tmp = path + ".tmp";
  {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Errorf("cannot write " + path);
    std::string text = std::string(y.c_str()) + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) return Errorf("cannot write " + path);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return Errorf("cannot write " + path);
  return nullptr;
}

// The parts of a registry response the callers use: status code, body, and the Link header that
// drives catalog paging.
struct Reply {
  int status = 0;
  std::string body;
  std::string link;
};

// One GET to the registry with a bearer token.
Error registryGet(uint16_t port, const std::string& target, const std::string& bearer,
                  const std::string& accept, Reply* out) {
  // Opens a fresh connection per call; the 30-second expiry bounds connect, write and read
  // together. Network and protocol failures arrive as exceptions and become an Error, while any
  // HTTP status, including errors, is returned as data.
  try {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(30));
    stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::authorization, "Bearer " + bearer);
    if (!accept.empty()) req.set(http::field::accept, accept);
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    // A body larger than 64 MiB makes the read throw, which becomes an Error below.
    parser.body_limit(64 << 20);
    http::read(stream, buf, parser);
    auto& res = parser.get();
    out->status = static_cast<int>(res.result_int());
    out->body = std::move(res.body());
    out->link = std::string(res[http::field::link]);
    // Shutdown errors go into `ec` and are ignored, since the response has already been read.
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  } catch (const std::exception& e) {
    return Errorf(std::string("the image registry did not answer: ") + e.what());
  }
  return nullptr;
}

// Reads a JSON answer of status 200.
Error registryJson(uint16_t port, const std::string& target, const std::string& bearer,
                   const std::string& accept, nlohmann::json* out, std::string* link = nullptr) {
  Reply r;
  if (Error err = registryGet(port, target, bearer, accept, &r)) return err;
  // The query string is cut from the message, e.g. "/v2/_catalog?n=1000" is reported as
  // "/v2/_catalog".
  if (r.status != 200) {
    return Errorf("the image registry answered " + std::to_string(r.status) + " for " +
                  target.substr(0, target.find('?')));
  }
  *out = nlohmann::json::parse(r.body, nullptr, false);
  // parse with exceptions turned off returns a discarded value on malformed input instead of
  // throwing.
  if (out->is_discarded()) return Errorf("the image registry sent malformed JSON");
  if (link) *link = r.link;
  return nullptr;
}

}  // namespace

// Walks PATH in order and returns the first executable docker-registry; empty and relative entries
// are skipped. When PATH is unset, a fixed list of system directories is searched.
std::string ImageRegistry::FindProgram() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // `<=` lets a trailing empty entry be visited; the break after the last entry is what ends the
  // loop.
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos
                                                                   : colon - start);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/docker-registry";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

Error ImageRegistry::Start(const std::string& program, const std::string& dir,
                           const std::string& realm, std::unique_ptr<ImageRegistry>* out) {
  // Any early return drops `r` before a process exists, so nothing is left running. The order
  // matters: writeConfig needs the signer's certificate path and the chosen port.
  std::unique_ptr<ImageRegistry> r(new ImageRegistry());
  r->program_ = program;
  r->dir_ = dir;
  r->config_path_ = dir + "/config.yml";
  r->log_path_ = dir + "/registry.log";
  if (!makeDir(dir) || !makeDir(dir + "/storage")) return Errorf("cannot create folder " + dir);
  if (Error err = TokenSigner::LoadOrCreate(dir, &r->signer_)) return err;
  r->port_ = choosePort(dir);
  if (r->port_ == 0) return Errorf("no free loopback port for the image registry");
  r->address_ = "127.0.0.1:" + std::to_string(r->port_);
  if (Error err = writeConfig(r->config_path_, dir, r->port_, realm, r->signer_->CertPath())) {
    return err;
  }
  // pid_ is set without the lock because the supervisor thread does not exist yet.
  r->pid_ = r->spawn();
  if (r->pid_ < 0) return Errorf("cannot start " + program);
  // The thread holds a raw pointer; the destructor joins it before any member is destroyed, so the
  // pointer stays valid for the thread's whole life.
  r->supervisor_ = std::thread([p = r.get()] { p->supervise(); });
  *out = std::move(r);
  return nullptr;
}

// Called by Start and, under mu_, by supervise to restart. Returns the child pid, or a negative
// value when fork fails; a failed execve shows up later in supervise as exit status 127.
pid_t ImageRegistry::spawn() {
  // Everything the child needs is made before fork: after it, only plain system calls.
  int log = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The environment strings are copied into vectors before fork, so the child only reads memory
  // that is already prepared.
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    // REGISTRY_* variables would override the configuration.
    if (std::strncmp(*e, "REGISTRY_", 9) != 0) env_text.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string arg0 = "docker-registry", arg1 = "serve";
  // argv[0] is the bare name; execve runs the full path held in program_.
  char* argv[] = {arg0.data(), arg1.data(), config_path_.data(), nullptr};
  // The parent's pid is taken before fork so the child can tell whether its parent died before
  // PR_SET_PDEATHSIG took effect.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // a Ctrl-C on zephd's terminal is zephd's to handle
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, the death signal would never arrive, so the child
    // exits at once.
    if (::getppid() != parent) ::_exit(127);
    // stdin comes from /dev/null, and stdout and stderr go to the log; if an open failed, the
    // child keeps the descriptor it inherited.
    if (null >= 0) ::dup2(null, 0);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::close_range(3, ~0U, 0);
    // Every descriptor above 2 is closed, and the signal mask, which fork copies from the calling
    // thread, is cleared so the registry receives SIGTERM normally.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program_.c_str(), argv, envp.data());
    ::_exit(127);
  }
  // The parent closes its copies; the child keeps its own duplicates.
  if (log >= 0) ::close(log);
  if (null >= 0) ::close(null);
  return pid;
}

// Runs on its own thread for the life of the object. It waits for the current child, sets pid_ to
// -1 and wakes the destructor, then starts the child again after a backoff unless stopping_ is
// set.
void ImageRegistry::supervise() {
  auto backoff = std::chrono::seconds(1);
  while (true) {
    pid_t pid;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // pid_ is copied under the lock and then waited on without it, so the destructor can take
      // mu_ to send its signals.
      pid = pid_;
    }
    auto started = std::chrono::steady_clock::now();
    int status = 0;
    // Retries waitpid when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::unique_lock<std::mutex> lock(mu_);
    pid_ = -1;
    cv_.notify_all();
    if (stopping_) return;
    // A run longer than a minute resets the backoff, while quick exits double it up to 30 s,
    // giving waits of 1, 2, 4, 8, 16, 30, 30 seconds.
    if (std::chrono::steady_clock::now() - started > std::chrono::minutes(1)) {
      backoff = std::chrono::seconds(1);
    }
    std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                          : "status " + std::to_string(WEXITSTATUS(status));
    std::fprintf(stderr, "zephd: the image registry ended (%s); starting it again in %llds\n",
                 how.c_str(), static_cast<long long>(backoff.count()));
    // Returns true when woken with stopping_ set, so the destructor ends the wait early instead of
    // it running out the full backoff.
    if (cv_.wait_for(lock, backoff, [this] { return stopping_; })) return;
    backoff = std::min(backoff * 2, std::chrono::seconds(30));
    // The spawn happens while mu_ is held, so the destructor sees either no child or the new one.
    pid_ = spawn();
    // When fork fails the thread ends with pid_ at -1; the destructor then has nothing to kill and
    // only joins.
    if (pid_ < 0) {
      std::fprintf(stderr, "zephd: cannot start the image registry again\n");
      return;
    }
  }
}

// Stops in this order: set stopping_, send SIGTERM, wake supervise, wait up to 5 s for supervise
// to reap the child, SIGKILL if needed, then join.
ImageRegistry::~ImageRegistry() {
  {
    // stopping_ is set under the lock before SIGTERM, so supervise returns when the child exits
    // instead of restarting it.
    std::unique_lock<std::mutex> lock(mu_);
    stopping_ = true;
    pid_t pid = pid_;
    if (pid > 0) ::kill(pid, SIGTERM);
    cv_.notify_all();
    // A few seconds to finish what it is writing, then it is ended.
    if (pid > 0 && !cv_.wait_for(lock, std::chrono::seconds(5), [this] { return pid_ < 0; })) {
      ::kill(pid, SIGKILL);
    }
  }
  // The join happens outside the lock, because supervise must take mu_ to record the exit and
  // return.
  if (supervisor_.joinable()) supervisor_.join();
}

// Tries to connect, then again every 50 ms until a connect succeeds or `limit` passes; the first
// attempt comes before any time check, so a zero limit still succeeds if the port already answers.
bool ImageRegistry::WaitReady(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!connectsTo(port_)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Signs its own tokens as subject "zephd" rather than going through the token endpoint. It pages
// through the catalog for repositories named prefix/..., then reads each one's tags, and for each
// tag its manifest and configuration blob to find the creation time.
Error ImageRegistry::ListImages(const std::string& prefix, std::vector<api::Image>* out) {
  out->clear();
  if (!WaitReady(std::chrono::seconds(5))) return Errorf("the image registry is not running");
  time_t now = std::time(nullptr);
  auto token = [&](const std::vector<RegistryAccess>& access) {
    // Every token shares the single `now` taken above and expires 60 s after it.
    return signer_->Sign(RegistryClaims(kIssuer, kService, "zephd", access, now, now + 60));
  };
  std::string catalog_token = token({{"registry", "catalog", {"*"}}});
  std::vector<std::string> repos;
  // n=1000 asks for pages of up to 1000 names; the registry's Link header names the next page.
  std::string target = "/v2/_catalog?n=1000";
  while (!target.empty()) {
    nlohmann::json j;
    std::string link;
    if (Error err = registryJson(port_, target, catalog_token, "", &j, &link)) return err;
    if (j.contains("repositories") && j["repositories"].is_array()) {
      for (const auto& r : j["repositories"]) {
        if (!r.is_string()) continue;
        std::string name = r.get<std::string>();
        // Keeps only names with something after "prefix/": prefix "acme" keeps "acme/web" but not
        // "acme", "acme/" or "acmex/web".
        if (name.size() > prefix.size() + 1 && name.compare(0, prefix.size(), prefix) == 0 &&
            name[prefix.size()] == '/') {
          repos.push_back(name);
        }
      }
    }
    // Link: </v2/_catalog?last=...&n=1000>; rel="next"
    target.clear();
    // The next target is the URL between < and > when the header carries rel="next"; with no such
    // link the target stays empty and the loop ends.
    size_t open = link.find('<'), close = link.find('>');
    if (open != std::string::npos && close != std::string::npos && close > open &&
        link.find("rel=\"next\"") != std::string::npos) {
      target = link.substr(open + 1, close - open - 1);
    }
  }
  for (const std::string& repo : repos) {
    // A pull-only token scoped to this one repository.
    std::string pull = token({{"repository", repo, {"pull"}}});
    nlohmann::json tags;
    if (Error err = registryJson(port_, "/v2/" + repo + "/tags/list", pull, "", &tags)) {
      return err;
    }
    // A repository without a tags array adds no images.
    if (!tags.contains("tags") || !tags["tags"].is_array()) continue;
    for (const auto& t : tags["tags"]) {
      if (!t.is_string()) continue;
      api::Image img;
      img.Name = repo.substr(prefix.size() + 1);
      img.Tag = t.get<std::string>();
      // The creation time is the one the image's configuration records.
      nlohmann::json manifest, config;
      Error err = registryJson(port_, "/v2/" + repo + "/manifests/" + img.Tag, pull,
                               "application/vnd.docker.distribution.manifest.v2+json, "
                               "application/vnd.oci.image.manifest.v1+json",
                               &manifest);
      // Failures here are not returned: the image is still listed, with its Ctime left at the
      // default.
      if (!err && manifest.contains("config") && manifest["config"].is_object() &&
          manifest["config"].contains("digest") && manifest["config"]["digest"].is_string()) {
        std::string digest = manifest["config"]["digest"];
        err = registryJson(port_, "/v2/" + repo + "/blobs/" + digest, pull, "", &config);
        if (!err && config.contains("created") && config["created"].is_string()) {
          ParseRFC3339(config["created"].get<std::string>(), &img.Ctime);
        }
      }
      out->push_back(std::move(img));
    }
  }
  // stable_sort keeps catalog and tag order among images with equal times, including those whose
  // time could not be read.
  std::stable_sort(out->begin(), out->end(), [](const api::Image& a, const api::Image& b) {
    return a.Ctime.Before(b.Ctime);
  });
  return nullptr;
}

}  // namespace zeph::zephd
