// A zephd process for tests and a tiny HTTP/1.1 client over plain sockets.
#include "support/zephd_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/signature.h"
#include "support/process.h"

// Declared so that start() can copy the parent environment into the child's envp.
extern char** environ;

namespace zeph::testing {

namespace {

// A guard against a hung zephd, not a measure of speed.
constexpr int kStartLimitMs = 30000;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits "http://HOST:PORT" into host and port.
bool splitUrl(const std::string& url, std::string* host, int* port) {
  const std::string prefix = "http://";
  if (url.rfind(prefix, 0) != 0) return false;
  std::string rest = url.substr(prefix.size());
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  *host = rest.substr(0, colon);
  *port = std::atoi(rest.substr(colon + 1).c_str());
  return *port > 0;
}

// Returns a default HttpReply unless the data starts with "HTTP/1.1 " and holds a complete head.
// The status is the three characters after that prefix. Header names are lowercased, and a
// repeated name keeps its last value.
HttpReply parseReply(const std::string& raw) {
  HttpReply r;
  size_t head_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return r;
  r.status = std::atoi(raw.substr(9, 3).c_str());
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers[lower(line.substr(0, colon))] = value;
  }
  r.body = raw.substr(head_end + 4);
  auto it = r.headers.find("content-length");
  // The body is cut to Content-Length only when more was received; a chunked body stays as
  // received.
  if (it != r.headers.end()) r.body.resize(std::min(r.body.size(), std::stoul(it->second)));
  return r;
}

}  // namespace

ZephdRun runZephd(const std::vector<std::string>& args, const std::string& home) {
  std::vector<std::string> argv{ZEPHD_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  // HOME points at the test home, and XDG_DATA_HOME is removed so that it cannot redirect zephd's
  // data elsewhere.
  ProcessResult r = runProcess(argv, {{"HOME", home}, {"XDG_DATA_HOME", std::nullopt}});
  return ZephdRun{r.status, r.out, r.err};
}

ZephdAccount parseAccount(const std::string& json) {
  // The third argument turns off exceptions, so invalid JSON comes back as a discarded value;
  // missing fields become "".
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    ADD_FAILURE() << "zephd account add printed no JSON object: " << json;
    return {};
  }
  return ZephdAccount{j.value("name", ""), j.value("access_key", ""), j.value("secret_key", "")};
}

ZephdFixture::ZephdFixture(std::vector<std::string> extra_args)
    : extra_args_(std::move(extra_args)) {
  data_dir_ = root_.Path() + "/data";
  log_path_ = root_.Path() + "/zephd.log";
  // The account is created by a separate zephd run before the server starts, so it is already in
  // the data directory when serve begins.
  account_ = AddAccount("tester");
  start();
}

ZephdFixture::~ZephdFixture() { Stop(); }

std::string ZephdFixture::HostPort() const { return url_.substr(std::string("http://").size()); }

ZephdAccount ZephdFixture::AddAccount(const std::string& name) {
  ZephdRun r = runZephd({"account", "add", name, "--data", data_dir_}, home_.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  return parseAccount(r.out);
}

void ZephdFixture::start() {
  std::vector<std::string> argv{ZEPHD_BIN, "serve", "--listen", "127.0.0.1:0", "--data",
                                data_dir_};
  argv.insert(argv.end(), extra_args_.begin(), extra_args_.end());
  // Instances are records unless a test asks for containers: a Docker daemon on the machine
  // must not change what the other tests see.
  if (std::find(argv.begin(), argv.end(), "--runtime") == argv.end()) {
    argv.insert(argv.end(), {"--runtime", "records"});
  }
  // These pointers reference the strings in argv, which stays alive until execve.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The child's standard output is connected to this pipe. dup2 clears close-on-exec on the copy,
  // so fd 1 survives execve while the original pipe ends are closed.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  int log = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // Built before fork: the child of a threaded process must not allocate.
  std::vector<std::string> env{"HOME=" + home_.Path()};
  // The child's environment is prepared here: HOME first, followed by the parent's variables minus
  // HOME and XDG_DATA_HOME.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.rfind("HOME=", 0) != 0 && v.rfind("XDG_DATA_HOME=", 0) != 0) env.emplace_back(v);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Between fork and execve the child only calls dup2; _exit(127) after a failed execve skips the
  // atexit handlers and stdio flushing of the copied test process.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::dup2(log, 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(log);
  // Read the one line zephd prints once it accepts connections.
  std::string line;
  // Output is read one byte at a time so that nothing past the first newline is consumed. Each
  // poll waits up to 30 s, and a timeout or EOF ends the loop.
  char c;
  pollfd p{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos) {
    if (::poll(&p, 1, kStartLimitMs) <= 0 || ::read(out[0], &c, 1) != 1) break;
    line += c;
  }
  ::close(out[0]);
  const std::string prefix = "zephd listening on ";
  if (line.rfind(prefix, 0) != 0) {
    ADD_FAILURE() << "zephd did not start; it printed \"" << line << "\" and logged:\n" << Log();
    return;
  }
  url_ = line.substr(prefix.size(), line.size() - prefix.size() - 1);
}

// Returns -1 when no child is running. Otherwise the exit code is returned, or 128 plus the
// signal. Resetting pid_ turns the destructor's own call into a no-op after an explicit Stop.
int ZephdFixture::Stop(bool kill) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, kill ? SIGKILL : SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// The restarted server listens on a new port, so url_ changes, while the log file keeps growing.
void ZephdFixture::Restart() {
  Stop();
  start();
}

std::string ZephdFixture::Log() const {
  std::ifstream in(log_path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// %XX sequences are decoded and any other '%' is copied verbatim, so "/a%2Fb" signs as "/a/b". The
// length is always the body size, never -1.
std::string ZephdFixture::Authorization(const ZephdAccount& who, const std::string& method,
                                        const std::string& target, const std::string& host,
                                        const std::string& body,
                                        const std::string& content_type) {
  api::SignParts parts;
  parts.method = method;
  size_t q = target.find('?');
  std::string path = target.substr(0, q);
  // The signature covers the decoded path.
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && std::isxdigit(path[i + 1]) &&
        std::isxdigit(path[i + 2])) {
      decoded += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  parts.decoded_path = decoded;
  parts.raw_query = q == std::string::npos ? "" : target.substr(q + 1);
  parts.host = host;
  parts.content_type = content_type;
  parts.content_length = static_cast<int64_t>(body.size());
  parts.has_body = !body.empty();
  parts.body = body;
  return api::AuthorizationValue(who.access_key, who.secret_key, parts);
}

// Connection: close makes zephd close after its reply, which is what ends SendRawTo's read loop.
// POST and PUT get "Content-Length: 0" even with no body, and the Host header is the same value
// that was signed.
HttpReply ZephdFixture::Send(const ZephdAccount& who, const std::string& method,
                             const std::string& target, const std::string& body,
                             const std::string& content_type) const {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + HostPort() +
                    "\r\nConnection: close\r\nX-Reqid: testreq0123456789\r\n";
  req += "Authorization: " +
         Authorization(who, method, target, HostPort(), body, content_type) + "\r\n";
  if (!content_type.empty()) req += "Content-Type: " + content_type + "\r\n";
  if (!body.empty() || method == "POST" || method == "PUT") {
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return SendRaw(req + "\r\n" + body);
}

// url_ is empty when start() failed.
HttpReply ZephdFixture::SendRaw(const std::string& bytes) const {
  if (url_.empty()) {
    ADD_FAILURE() << "zephd is not running";
    return {};
  }
  return SendRawTo(url_, bytes);
}

// The host must be an IPv4 literal for inet_pton.
HttpReply SendRawTo(const std::string& url, const std::string& bytes) {
  std::string host;
  int port = 0;
  if (!splitUrl(url, &host, &port)) {
    ADD_FAILURE() << "bad URL " << url;
    return {};
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    ADD_FAILURE() << "cannot connect to " << url;
    return {};
  }
  // zephd may answer and close before it has read everything (an oversized body): a failed
  // write is not an error here, the answer is what counts.
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[8192];
  pollfd p{fd, POLLIN, 0};
  // Reads until the peer closes, an error occurs, or 30 s pass without data.
  while (::poll(&p, 1, kStartLimitMs) > 0) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return parseReply(raw);
}

}  // namespace zeph::testing
