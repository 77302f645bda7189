// zephctl attach end to end: a real pseudo-terminal, zephd running the instance as a container
// of the private Docker daemon, and the shell of that container on the far side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "docker/docker_daemon.h"
#include "support/terminal_checks.h"
#include "support/zephd_fixture.h"

namespace zeph::testing {
namespace {

using nlohmann::json;

// Each test gets its own zephd on the Docker runtime, logged in, with app "web" deployed as one
// instance whose id is kept in instance_.
class AttachDocker : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEPH_REQUIRE_DOCKER();
    // Set before z_ is emplaced, so it is already in the environment when the fixture is
    // constructed.
    env_.Set("DOCKER_HOST", DockerDaemon::Get().host);
    z_.emplace(std::vector<std::string>{"--runtime", "docker"});
    Ok({"login", z_->Account().access_key, z_->Account().secret_key});
    Ok({"register", "web"});
    TempDir dir;
    // The release runs 'exec sleep 3600', which keeps the container running long enough to attach
    // to it.
    std::ofstream(dir.Path() + "/tarn.yaml")
        << "name: r1\nimage: " << DockerDaemon::Get().test_image << "\nflavor: C1M1\n"
        << "command:\n  - /bin/sh\nargs:\n  - -c\n  - 'exec sleep 3600'\n";
    Ok({"release", "create", "web", "--config", dir.Path()});
    // Parsing with exceptions off turns non-JSON output into a discarded value, which the
    // is_object assertion below reports instead of a throw.
    json dep = json::parse(Ok({"deploy", "create", "web", "--release", "r1", "--region", "z0",
                               "-e", "1", "-o", "json"}),
                           nullptr, false);
    ASSERT_TRUE(dep.is_object());
    json list = json::parse(Ok({"instance", "list", "web", "--deploy", dep.value("id", ""),
                                "--region", "z0", "-o", "json"}),
                            nullptr, false);
    ASSERT_TRUE(list.is_array() && list.size() == 1) << list;
    instance_ = list[0]["id"];
  }

  EnvChanges Env() const {
    return {{"HOME", z_->HomeDir()},
            {"ZEPHCTL_SERVER_HOST", z_->Url()},
            {"ZEPHCTL_STORE_KEY", std::nullopt},
            {"TZ", "UTC0"}};
  }
  // EXPECT rather than ASSERT: a failing command is recorded, but its output is still returned to
  // the caller.
  std::string Ok(std::vector<std::string> args) {
    args.insert(args.begin(), ZEPHCTL_BIN);
    ProcessResult r = runProcess(args, Env());
    EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err << r.out;
    return r.out;
  }
  // Returns only after WaitEchoOff, so that nothing a test types is sent before zephctl has taken
  // over the terminal.
  std::unique_ptr<PtyProcess> Attach(unsigned short cols, unsigned short rows) {
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    auto p = std::make_unique<PtyProcess>(
        std::vector<std::string>{ZEPHCTL_BIN, "attach", "web", "-r", "z0", "-i", instance_},
        Env(), &ws);
    p->WaitEchoOff();
    return p;
  }
  std::string ExecRoute(const std::string& instance) const {
    return "/v1/applications/web/regions/z0/instances/" + instance + "/exec";
  }

  ScopedEnv env_;
  std::optional<ZephdFixture> z_;
  std::string instance_;
};

TEST_F(AttachDocker, ShellInTheInstanceFollowsTheTerminal) {
  auto p = Attach(80, 24);
  p->ReadUntil("# ");
  p->Type("echo $((6 * 7))\r");
  p->ReadUntil("42\r\n");
  // The remote shell sees the local window, and its changes.
  p->Type("stty size\r");
  // stty size prints rows before columns, so the 80x24 window reads "24 80".
  p->ReadUntil("24 80\r\n");
  p->Resize(100, 30);
  // The resize travels to the instance asynchronously; the pause lets it land before the size is
  // asked again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  p->Type("stty size\r");
  p->ReadUntil("30 100\r\n");
  // Ctrl-C goes to the instance: the shell drops the line and prompts again; zephctl stays.
  p->Type("sleep 30");
  // 0x03 is Ctrl-C; the fresh prompt shows the interrupt reached the remote shell and not zephctl.
  p->Type("\x03");
  p->ReadUntil("# ");
  p->Type("echo still here\r");
  p->ReadUntil("still here\r\n");
  p->Type("exit\r");
  ProcessResult r = p->Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The local terminal must be back in its ordinary mode once zephctl exits.
  ExpectCooked(p->Settings());
}

TEST_F(AttachDocker, StoppingZephdEndsTheSession) {
  auto p = Attach(80, 24);
  p->ReadUntil("# ");
  // Stopping the server with a session open must still let zephctl exit with status 0.
  EXPECT_EQ(z_->Stop(), 0);
  ProcessResult r = p->Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectCooked(p->Settings());
}

// One upgrade request as zephctl sends it, signed by `who`, on a fresh connection: answers the
// status line and leaves the connection open in *fd.
std::string startStream(const ZephdFixture& z, const ZephdAccount& who, const std::string& target,
                        int* fd) {
  // The request is signed over an empty body, matching the Content-Length of 0 sent with it.
  std::string auth = ZephdFixture::Authorization(who, "POST", target, z.HostPort(), "", "");
  std::string req = "POST " + target + " HTTP/1.1\r\nHost: " + z.HostPort() +
                    "\r\nConnection: Upgrade\r\nUpgrade: tcp\r\nAuthorization: " + auth +
                    "\r\nContent-Length: 0\r\n\r\n";
  *fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(z.HostPort().substr(10))));
  if (::connect(*fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return "connect failed";
  ::send(*fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string in;
  char c;
  while (in.find("\r\n") == std::string::npos && ::recv(*fd, &c, 1, 0) == 1) in += c;
  return in.substr(0, in.find("\r\n"));
}

TEST_F(AttachDocker, ExecIdWorksOnlyForItsAccountAndInstance) {
  ZephdFixture& z = *z_;
  ZephdAccount bob = z.AddAccount("bob");
  // Another account can neither open an exec on the instance nor use one.
  EXPECT_EQ(z.Send(bob, "POST", ExecRoute(instance_)).status, 404);
  HttpReply created = z.Send("POST", ExecRoute(instance_));
  ASSERT_EQ(created.status, 200) << created.body;
  // The created exec id comes back as a bare JSON string.
  std::string id = json::parse(created.body);
  std::string start = ExecRoute(instance_) + "/" + id + "/start?w%3D80%26h%3D24";
  std::string resize = ExecRoute(instance_) + "/" + id + "/resize";
  struct Case {
    const ZephdAccount* who;
    std::string target;
    std::string status_line;
  };
  // Someone else's account, the wrong instance and an unknown exec id are all refused with 404.
  for (const Case& c : {
           Case{&bob, start, "HTTP/1.1 404 Not Found"},
           Case{&z.Account(), ExecRoute("other") + "/" + id + "/start", "HTTP/1.1 404 Not Found"},
           Case{&z.Account(), ExecRoute(instance_) + "/nosuch/start", "HTTP/1.1 404 Not Found"},
       }) {
    SCOPED_TRACE(c.target);
    int fd = -1;
    EXPECT_EQ(startStream(z, *c.who, c.target, &fd), c.status_line);
    ::close(fd);
  }
  EXPECT_EQ(z.Send(bob, "POST", resize, R"({"h":30,"w":100})", "application/json").status, 404);
  // A height of 0 is rejected as a bad request.
  EXPECT_EQ(z.Send("POST", resize, R"({"h":0,"w":100})", "application/json").status, 400);

  // The refusals used nothing up: the owner's stream opens, once.
  int fd = -1;
  ASSERT_EQ(startStream(z, z.Account(), start, &fd), "HTTP/1.1 101 Switching Protocols");
  EXPECT_EQ(z.Send("POST", resize, R"({"h":30,"w":100})", "application/json").status, 200);
  int again = -1;
  // An exec id starts at most once: a second start on it is refused with 409.
  EXPECT_EQ(startStream(z, z.Account(), start, &again), "HTTP/1.1 409 Conflict");
  ::close(again);
  // The shell exits after the echo, which closes the far end; the bridge then half-closes the
  // client side, so the loop below reads every byte up to a clean end of stream.
  std::string cmd = "echo $((40 + 2)); exit\r";
  ::send(fd, cmd.data(), cmd.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  EXPECT_NE(out.find("42\r\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace zeph::testing
