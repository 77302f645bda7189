// zephd as a process under hostile requests and exhausted resources: oversized trailers, foreign
// Host names, running out of file descriptors, half-sent requests at shutdown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/zephd_fixture.h"

namespace zeph::testing {
namespace {

using Clock = std::chrono::steady_clock;

// An open connection to zephd (-1 when it cannot connect).
int connectTo(const ZephdFixture& z) {
  std::string hp = z.HostPort();
  int port = std::stoi(hp.substr(hp.rfind(':') + 1));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// CPU time (user + system) the process has used so far, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoll(f);
    if (i == 15) stime = std::stoll(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

size_t openFiles(pid_t pid) {
  namespace fs = std::filesystem;
  fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd"), end;
  return static_cast<size_t>(std::distance(it, end));
}

std::string chunkedPost(const std::string& host, const std::string& extra_head,
                        const std::string& trailer) {
  return "POST /v1/applications HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" +
         extra_head + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
         "2\r\n{}\r\n0\r\n" + trailer + "\r\n";
}

// Trailers count against the header limit, and nothing a client sends can end the process.
TEST(ZephdRobustness, OversizedTrailersAreRefused) {
  ZephdFixture z;
  std::string host = z.HostPort();
  struct {
    const char* what;
    std::string head, trailer;
    int status;
  } cases[] = {
      {"a 70 KB trailer field", "", "X-Big: " + std::string(70000, 'a') + "\r\n", 431},
      {"a 20 KB trailer field", "", "X-Big: " + std::string(20000, 'a') + "\r\n", 431},
      {"many small trailer fields", "", [] {
         std::string t;
         for (int i = 0; i < 2000; ++i) t += "X-T" + std::to_string(i) + ": vvvvvvvvvv\r\n";
         return t;
       }(), 431},
      {"header and trailer that only fit the limit apart",
       "X-Head: " + std::string(10000, 'h') + "\r\n", "X-Tail: " + std::string(10000, 't') + "\r\n",
       431},
      // Small trailers are fine; this one is unsigned, so it ends at the signature check.
      {"a small trailer", "", "X-Check: 1\r\n", 401},
  };
  for (const auto& c : cases) {
    HttpReply r = z.SendRaw(chunkedPost(host, c.head, c.trailer));
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(z.Send("GET", "/v1/regions").status, 200) << "zephd is gone after " << c.what;
  }
}

// A last chunk whose line ends in a bare line feed trips a check inside the HTTP parser where
// assertions are kept; without them the parser waits for the rest of the trailer. Either way the
// request is not served and zephd goes on serving. The test does not wait for the connection
// to end, as the waiting one lasts until the idle timeout.
TEST(ZephdRobustness, MalformedLastChunkLeavesZephdServing) {
  ZephdFixture z;
  int fd = connectTo(z);
  ASSERT_GE(fd, 0);
  std::string req = "POST /v1/apps HTTP/1.1\r\nHost: " + z.HostPort() +
                    "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked"
                    "\r\n\r\n0\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string answer;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 1000) > 0) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), std::string::npos) << answer;
  EXPECT_EQ(z.Send("GET", "/v1/regions").status, 200) << "zephd is gone";
  ::close(fd);
}

// A signature made for another host does not work here: zephd answers only for its listen
// address and the names given with --public-host.
TEST(ZephdRobustness, RequestsForOtherHostNamesAreRefused) {
  ZephdFixture z({"--public-host", "api.example.com", "--public-host", "Alt.Example:8080"});
  auto sendAs = [&](const std::string& host) {
    std::string auth = ZephdFixture::Authorization(z.Account(), "GET", "/v1/regions", host, "", "");
    return z.SendRaw("GET /v1/regions HTTP/1.1\r\nHost: " + host +
                     "\r\nConnection: close\r\nAuthorization: " + auth + "\r\n\r\n");
  };
  struct {
    std::string host;
    int status;
  } cases[] = {
      {z.HostPort(), 200},        {"api.example.com", 200},   {"API.example.com:443", 200},
      {"alt.example:8080", 200},  {"evil.example", 400},      {"alt.example", 400},
      {"api.example.com:8443", 400}, {"127.0.0.1:1", 400},    {"api.example.com.evil", 400},
  };
  for (const auto& c : cases) {
    HttpReply r = sendAs(c.host);
    EXPECT_EQ(r.status, c.status) << c.host;
    if (c.status == 400) {
      EXPECT_NE(r.body.find("InvalidArgs"), std::string::npos) << r.body;
    }
  }
  HttpReply no_host = z.SendRaw("GET /v1/regions HTTP/1.0\r\n\r\n");
  EXPECT_EQ(no_host.status, 400);

  ZephdRun bad = runZephd({"serve", "--public-host", "a b", "--data", z.DataDir()}, z.HomeDir());
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--public-host"), std::string::npos) << bad.err;
}

// Out of file descriptors, zephd waits before it tries to accept again instead of spinning,
// says so once, and serves again when descriptors are free.
TEST(ZephdRobustness, RunningOutOfFileDescriptorsDoesNotSpin) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' own checks need free descriptors: UndefinedBehaviorSanitizer probes memory
  // through a pipe, and with none left it reports a sound object as having an invalid vptr.
  // The plain build runs this test.
  GTEST_SKIP() << "a sanitized zephd cannot run out of file descriptors";
#endif
  ZephdFixture z;
  ASSERT_EQ(z.Send("GET", "/v1/regions").status, 200);
  pid_t pid = z.Pid();
  rlimit old{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
  rlimit low = old;
  low.rlim_cur = openFiles(pid) + 2;
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<int> conns;
  for (int i = 0; i < 16; ++i) {
    int fd = connectTo(z);
    if (fd >= 0) conns.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double before = cpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double used = cpuSeconds(pid) - before;
  // Spinning costs about one CPU-second per second; waiting costs almost nothing.
  EXPECT_LT(used, 0.5);

  for (int fd : conns) ::close(fd);
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
  EXPECT_EQ(z.Send("GET", "/v1/regions").status, 200);
  z.Stop();
  std::string log = z.Log();
  size_t first = log.find("Too many open files");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("Too many open files", first + 1), std::string::npos) << log;
}

// SIGTERM does not wait for a client that stopped sending its body: it is closed after a short
// grace, without an answer.
TEST(ZephdRobustness, AHalfSentRequestDoesNotHoldShutdown) {
  ZephdFixture z;
  int fd = connectTo(z);
  ASSERT_GE(fd, 0);
  std::string head = "POST /v1/applications HTTP/1.1\r\nHost: " + z.HostPort() +
                     "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"na";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto start = Clock::now();
  EXPECT_EQ(z.Stop(), 0);
  // A guard against the 60-second idle wait, not a measure of speed.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  char buf[256];
  pollfd p{fd, POLLIN, 0};
  ASSERT_GT(::poll(&p, 1, 5000), 0);
  EXPECT_LE(::recv(fd, buf, sizeof buf, 0), 0);
  ::close(fd);
}

}  // namespace
}  // namespace zeph::testing
