// The relay of `zephctl attach` measured on its own: a controller in this process answers the
// exec calls and upgrades the stream, zephctl runs on a pseudo-terminal that this process reads
// and types on, and socat relaying the same stream over loopback TCP onto the same kind of
// terminal is measured in the same run.
//
//   zeph_attach_relay ZEPHCTL [--bytes N] [--runs R] [--keys K]
//   zeph_attach_relay --through TEXT -- COMMAND...
//
// throughput: the instance side writes N bytes (256 MiB by default) to the stream; the time from
// starting the relay to the last byte read from the terminal, median of R runs each.
// latency: K single keys typed one at a time; for each, the time from writing it on the terminal
// to its arrival at the instance side of the stream (both time stamps taken here).
// --through: runs COMMAND (an attach to a real instance) on a terminal, types TEXT and reads
// until the terminal closes; prints the bytes read and the time from typing to the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char kSwitching[] =
    "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: tcp\r\n\r\n";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "attach_relay: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int listenLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
    die("listen");
  }
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

// What the instance side does with an upgraded stream (or a raw connection for socat).
struct Instance {
  size_t bytes = 0;  // write this many bytes, then close; 0: record key arrivals instead
  std::atomic<long> keys{0};
  std::atomic<int64_t> last_arrival_ns{0};
  std::atomic<int> stream_fd{-1};
  int arrived[2] = {-1, -1};  // a byte per arrival, for the typist to wait on

  void Serve(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (bytes > 0) {
      std::vector<char> block(64 * 1024, 'x');
      for (size_t left = bytes; left > 0;) {
        size_t n = std::min(left, block.size());
        if (!sendAll(fd, block.data(), n)) break;
        left -= n;
      }
      ::close(fd);
      return;
    }
    stream_fd = fd;
    char buf[256];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      last_arrival_ns = Clock::now().time_since_epoch().count();
      keys += n;
      char b = 1;
      if (::write(arrived[1], &b, 1) != 1) break;
    }
  }
};

// A controller that answers exec creation and resize, and upgrades the start request.
void serveController(int conn, Instance* inst) {
  std::string in;
  char buf[4096];
  for (;;) {
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(conn);
        return;
      }
      in.append(buf, static_cast<size_t>(n));
    }
    std::string head = in.substr(0, end + 4);
    size_t length = 0;
    if (size_t cl = head.find("Content-Length: "); cl != std::string::npos) {
      length = std::strtoul(head.c_str() + cl + 16, nullptr, 10);
    }
    while (in.size() < end + 4 + length) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    in.erase(0, end + 4 + length);
    std::string line = head.substr(0, head.find("\r\n"));
    if (line.find("/start?") != std::string::npos) {
      sendAll(conn, kSwitching, sizeof kSwitching - 1);
      return inst->Serve(conn);
    }
    std::string body = line.find("/resize") != std::string::npos ? "{}" : "\"ex-1\"";
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!sendAll(conn, answer.data(), answer.size())) break;
  }
  ::close(conn);
}

void acceptLoop(int listener, Instance* inst, bool controller) {
  for (;;) {
    int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::thread([c, inst, controller] {
      if (controller) {
        serveController(c, inst);
      } else {
        inst->Serve(c);
      }
    }).detach();
  }
}

// A child on a fresh raw pseudo-terminal of 80 by 24 (standard input and output); its standard
// error is dropped.
struct PtyChild {
  pid_t pid = -1;
  int master = -1;

  PtyChild(const std::vector<std::string>& argv) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) die("openpt");
    std::string slave_name = ::ptsname(master);
    winsize ws{24, 80, 0, 0};
    ::ioctl(master, TIOCSWINSZ, &ws);
    pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
      ::setsid();
      int slave = ::open(slave_name.c_str(), O_RDWR);
      if (slave < 0) _exit(127);
      ::ioctl(slave, TIOCSCTTY, 0);
      termios t;
      ::tcgetattr(slave, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(slave, TCSANOW, &t);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(null, 2);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      _exit(127);
    }
  }
  // Reads until `want` bytes came or the terminal closed; answers the count.
  size_t Drain(size_t want) {
    std::vector<char> buf(64 * 1024);
    size_t got = 0;
    while (got < want) {
      ssize_t n = ::read(master, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }
  int Wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    return status;
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// Seconds for one relay of `bytes` bytes run by `argv`.
double timeRelay(const std::vector<std::string>& argv, size_t bytes) {
  auto start = Clock::now();
  PtyChild child(argv);
  size_t got = child.Drain(bytes);
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  if (got < bytes) {
    std::fprintf(stderr, "attach_relay: %s relayed %zu of %zu bytes\n", argv[0].c_str(), got,
                 bytes);
    std::exit(1);
  }
  ::kill(child.pid, SIGTERM);
  child.Wait();
  return took;
}

// Microseconds from typing each of `keys` keys to its arrival at the instance side.
std::vector<double> keyDelays(const std::vector<std::string>& argv, Instance* inst, long keys) {
  inst->keys = 0;
  inst->stream_fd = -1;
  PtyChild child(argv);
  for (int i = 0; i < 1000 && inst->stream_fd < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (inst->stream_fd < 0) {
    std::fprintf(stderr, "attach_relay: %s never opened the stream\n", argv[0].c_str());
    std::exit(1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the first resize
  std::vector<double> out;
  for (long i = 0; i < keys; ++i) {
    auto typed = Clock::now();
    if (::write(child.master, "a", 1) != 1) die("type");
    char b;
    if (::read(inst->arrived[0], &b, 1) != 1) die("wait for the key");
    auto arrived = Clock::time_point(Clock::duration(inst->last_arrival_ns.load()));
    out.push_back(std::chrono::duration<double, std::micro>(arrived - typed).count());
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ::shutdown(inst->stream_fd, SHUT_RDWR);
  ::kill(child.pid, SIGTERM);
  child.Wait();
  return out;
}

}  // namespace

// The --through mode.
int through(const std::string& text, const std::vector<std::string>& command) {
  PtyChild child(command);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the stream is open by then
  auto start = Clock::now();
  if (::write(child.master, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    die("type");
  }
  size_t got = child.Drain(SIZE_MAX);
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  int status = child.Wait();
  double mib = static_cast<double>(got) / (1 << 20);
  std::printf("  %.1f MiB in %.3f s: %.1f MiB/s (exit status %d)\n", mib, took, mib / took,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc > 4 && std::string(argv[1]) == "--through" && std::string(argv[3]) == "--") {
    return through(argv[2], std::vector<std::string>(argv + 4, argv + argc));
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ZEPHCTL [--bytes N] [--runs R] [--keys K]\n", argv[0]);
    return 2;
  }
  std::string zephctl = argv[1];
  size_t bytes = 256u << 20;
  int runs = 5;
  long keys = 2000;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--bytes") bytes = std::strtoull(argv[i + 1], nullptr, 10);
    if (opt == "--runs") runs = std::atoi(argv[i + 1]);
    if (opt == "--keys") keys = std::atol(argv[i + 1]);
  }
  ::signal(SIGPIPE, SIG_IGN);
  const char* socat = "/usr/bin/socat";

  Instance inst;
  inst.bytes = bytes;
  if (::pipe2(inst.arrived, O_CLOEXEC) != 0) die("pipe");
  int controller_port = 0, raw_port = 0;
  int controller = listenLoopback(&controller_port);
  int raw = listenLoopback(&raw_port);
  std::thread(acceptLoop, controller, &inst, true).detach();
  std::thread(acceptLoop, raw, &inst, false).detach();

  std::string endpoint = "http://127.0.0.1:" + std::to_string(controller_port);
  ::setenv("ZEPHCTL_SERVER_HOST", endpoint.c_str(), 1);
  ::setenv("ZEPHCTL_ACCESS_KEY", "bench-ak", 1);
  ::setenv("ZEPHCTL_SECRET_KEY", "bench-sk", 1);
  std::vector<std::string> attach = {zephctl, "attach", "web", "-r", "z0", "-i", "i-1"};
  std::string target = "TCP:127.0.0.1:" + std::to_string(raw_port);
  std::vector<std::string> relay_out = {socat, "-u", "-b", "32768", target, "STDOUT"};
  std::vector<std::string> relay_in = {socat, "-u", "-b", "32768", "STDIN", target};

  std::vector<double> z, s;
  for (int r = 0; r < runs; ++r) {
    z.push_back(timeRelay(attach, bytes));
    s.push_back(timeRelay(relay_out, bytes));
  }
  double mib = static_cast<double>(bytes) / (1 << 20);
  double zt = median(z), st = median(s);
  std::printf("throughput, %.0f MiB from the instance side to the terminal, median of %d runs:\n",
              mib, runs);
  std::printf("  zephctl attach  %8.3f s  %8.1f MiB/s\n", zt, mib / zt);
  std::printf("  socat           %8.3f s  %8.1f MiB/s\n", st, mib / st);
  std::printf("  zephctl / socat throughput: %.2fx (goal: at least 0.8x)\n", st / zt);

  inst.bytes = 0;
  std::vector<double> zl = keyDelays(attach, &inst, keys);
  std::vector<double> sl = keyDelays(relay_in, &inst, keys);
  std::printf("keystroke delay, terminal to instance side, %ld keys:\n", keys);
  std::printf("  zephctl attach  median %7.1f us  p99 %7.1f us\n", median(zl),
              percentile(zl, 0.99));
  std::printf("  socat           median %7.1f us  p99 %7.1f us\n", median(sl),
              percentile(sl, 0.99));
  std::printf("  zephctl median %.3f ms (goal: under 1 ms)\n", median(zl) / 1000);
  bool ok = st / zt >= 0.8 && median(zl) < 1000;
  return ok ? 0 : 1;
}
