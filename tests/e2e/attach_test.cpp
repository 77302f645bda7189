// attach runs as a process on a real pseudo-terminal against a recording controller whose exec
// route upgrades the connection and stands in for a shell on the far side.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include "api/stream_conn.h"
#include "creds/store.h"
#include "support/failure_line.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/scoped_env.h"
#include "support/signed_request.h"
#include "support/terminal_checks.h"

namespace {

using zeph::testing::ProcessResult;
using zeph::testing::PtyProcess;
using zeph::testing::RecordedRequest;
using zeph::testing::RecordingServer;
using zeph::testing::ScriptedResponse;
using zeph::testing::ExpectCooked;

// The exec route answers with the id "ex-1", which appears in the start and resize routes below.
const std::string kExecRoute = "/v1/applications/web/regions/z0/instances/i-1/exec";
const std::string kStartRoute = kExecRoute + "/ex-1/start";
const std::string kResizeRoute = kExecRoute + "/ex-1/resize";
// The head of the 101 reply, ending in a blank line. Upgrade tests append a greeting to it.
const std::string kSwitching =
    "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: tcp\r\n\r\n";

// Sends in one call and reports success only if every byte went out. MSG_NOSIGNAL turns a closed
// peer into a failed send instead of SIGPIPE.
bool sendAll(int fd, const std::string& s) {
  return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

// The far side of the stream: echoes what is typed, answers a finished line with "out:<line>",
// reports byte 3 as "<intr>", and closes the stream on the line "exit".
class FakeShell {
 public:
  // `buffered` holds bytes that arrived after the request head and is handled before the first
  // recv. Every received chunk is recorded before it is interpreted. Serve returns on end of
  // stream, a recv or send error, or a finished line "exit", which gets no answer.
  void Serve(int fd, std::string buffered) {
    std::string line;
    char buf[256];
    for (;;) {
      std::string in = std::exchange(buffered, {});
      if (in.empty()) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        in.assign(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        received_ += in;
      }
      // Byte 3 answers "<intr>" and is not added to the line. '\r' ends the line. Any other byte
      // is echoed and appended. For "ls -l\r" that is the echo of each of the 5 characters, then
      // "\r\nout:ls -l\r\n".
      for (char c : in) {
        if (c == 3) {
          if (!sendAll(fd, "<intr>")) return;
        } else if (c == '\r') {
          if (line == "exit") return;
          if (!sendAll(fd, "\r\nout:" + line + "\r\n")) return;
          line.clear();
        } else {
          line += c;
          if (!sendAll(fd, std::string(1, c))) return;
        }
      }
    }
  }
  // Locked because Serve writes `received_` on the server's connection thread.
  std::string Received() const {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }

 private:
  mutable std::mutex mu_;
  std::string received_;
};

class AttachTest : public ::testing::Test {
 protected:
  // HOME points at a temporary directory and the store key is unset, so SaveDigestAuth writes
  // ak/sk where the child processes (given the same HOME by Env) read them. Exec answers "ex-1",
  // resize answers {}, and start upgrades with no greeting.
  void SetUp() override {
    env_.Set("HOME", home_.Path());
    env_.Unset(zeph::creds::kStoreKeyEnv);
    ASSERT_EQ(zeph::ErrorText(zeph::creds::SaveDigestAuth("ak", "sk", "zephctl")), "");
    controller_.Route("POST", kExecRoute, ScriptedResponse::Json(200, R"("ex-1")"));
    controller_.Route("POST", kResizeRoute, ScriptedResponse::Json(200, "{}"));
    Upgrade("");
  }

  // The start route answers 101, with `greeting` in the same write as the head.
  void Upgrade(const std::string& greeting) {
    ScriptedResponse up;
    // Head and greeting go out as one raw write, so the client receives the greeting together with
    // the 101 head.
    up.raw = kSwitching + greeting;
    // The connection and any bytes read past the request head are handed to the fake shell.
    up.take_over = [this](int fd, std::string buffered) { shell_.Serve(fd, std::move(buffered)); };
    controller_.Route("POST", kStartRoute, up);
  }

  std::vector<std::string> Argv(std::vector<std::string> args = {}) {
    // With no arguments, attach targets instance i-1 of app web in region z0.
    if (args.empty()) args = {"attach", "web", "-r", "z0", "-i", "i-1"};
    args.insert(args.begin(), ZEPHCTL_BIN);
    return args;
  }
  zeph::testing::EnvChanges Env() {
    // TZ=UTC0 fixes the zone of the dated warning lines on stderr.
    return {{"HOME", home_.Path()},
            {"ZEPHCTL_SERVER_HOST", controller_.BaseUrl()},
            {"TZ", "UTC0"}};
  }
  std::unique_ptr<PtyProcess> Start(unsigned short cols = 80, unsigned short rows = 24) {
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    // The pseudo-terminal starts with a window of `cols` x `rows`.
    auto p = std::make_unique<PtyProcess>(Argv(), Env(), &ws);
    // Typing waits until the terminal's echo is switched off.
    p->WaitEchoOff();
    return p;
  }
  std::vector<RecordedRequest> Calls(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : controller_.Requests()) {
      // Path() leaves out the query: start requests carry ?w...&h... and are still counted under
      // kStartRoute.
      if (r.Path() == path) out.push_back(r);
    }
    return out;
  }
  bool WaitForCalls(const std::string& path, size_t n) const {
    // Polls up to 200 times, 25 ms apart, about 5 s in all.
    for (int i = 0; i < 200; ++i) {
      if (Calls(path).size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  static std::string Failure(const ProcessResult& r) { return zeph::testing::failureText(r); }

  zeph::testing::TempDir home_;
  zeph::testing::ScopedEnv env_;
  FakeShell shell_;
  RecordingServer controller_;  // after shell_: its connection threads end before shell_ goes
};

TEST_F(AttachTest, TypedCommandRunsRemotelyAndTheEndRestoresTheTerminal) {
  auto p = Start();
  // The command and its reply go through the fake shell over the upgraded stream.
  p->Type("ls -l\r");
  p->ReadUntil("out:ls -l\r\n");
  p->Type("\x03");
  p->ReadUntil("<intr>");
  // Ctrl-C reaches the far side as the byte 3, not as a local signal.
  EXPECT_NE(shell_.Received().find('\x03'), std::string::npos);
  p->Type("exit\r");
  ProcessResult r = p->Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ExpectCooked(p->Settings());
  // The string is split after "\x03" because "\x03e" would be read as one longer hex escape. Local
  // echo never reaches the shell, so only typed bytes appear.
  EXPECT_EQ(shell_.Received(), "ls -l\r\x03" "exit\r");
}

TEST_F(AttachTest, UpgradeRequestIsSignedAndSentOnAConnectionOfItsOwn) {
  auto p = Start(80, 24);
  p->Type("exit\r");
  ASSERT_EQ(p->Finish().status, 0);
  std::vector<RecordedRequest> exec = Calls(kExecRoute);
  std::vector<RecordedRequest> start = Calls(kStartRoute);
  ASSERT_EQ(exec.size(), 1u);
  ASSERT_EQ(start.size(), 1u);
  // The upgrade does not reuse the connection of the exec call.
  EXPECT_NE(start[0].connection, exec[0].connection);
  const std::string host = "127.0.0.1:" + std::to_string(controller_.Port());
  // The whole head is checked. The query w=80&h=24 is percent-encoded as one piece, headers come
  // in this order, the Authorization value is recomputed from the recorded request with ak/sk, and
  // the body is empty.
  EXPECT_EQ(start[0].raw_head,
            "POST " + kStartRoute + "?w%3D80%26h%3D24 HTTP/1.1\r\n"
            "Host: " + host + "\r\n"
            "Connection: Upgrade\r\n"
            "Upgrade: tcp\r\n"
            "Authorization: " + zeph::testing::ExpectedAuthorization(start[0], "ak", "sk") + "\r\n"
            "Content-Length: 0\r\n\r\n");
}

TEST_F(AttachTest, UpgradeIsTracedWithItsSignatureHidden) {
  zeph::testing::EnvChanges env = Env();
  // ZEPHCTL_TRACE=1 makes zephctl trace its requests on stderr.
  env["ZEPHCTL_TRACE"] = "1";
  // winsize lists rows first: 24 rows, 80 columns.
  winsize ws{24, 80, 0, 0};
  PtyProcess p(Argv(), env, &ws);
  p.WaitEchoOff();
  p.Type("exit\r");
  ProcessResult r = p.Finish();
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<RecordedRequest> start = Calls(kStartRoute);
  ASSERT_EQ(start.size(), 1u);
  std::string signature = start[0].Header("Authorization");
  EXPECT_NE(r.err.find("[trace] POST " + controller_.BaseUrl() + kStartRoute +
                       "?w%3D80%26h%3D24 -> 101 "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Authorization: [redacted]"), std::string::npos) << r.err;
  // Only the redacted placeholder may show. No part of the real header value from its first colon
  // onward may appear on stderr.
  EXPECT_EQ(r.err.find(signature.substr(signature.find(':'))), std::string::npos) << r.err;
}

TEST_F(AttachTest, BytesThatCameWithTheHeadAreShownFirst) {
  Upgrade("welcome\r\n");
  auto p = Start();
  std::string shown = p->ReadUntil("welcome\r\n");
  // The greeting sent in the same write as the 101 head is shown before anything else.
  EXPECT_EQ(shown, "welcome\r\n");
  p->Type("exit\r");
  EXPECT_EQ(p->Finish().status, 0);
}

TEST_F(AttachTest, WindowSizeIsSentOnceAtStartAndAgainAfterAChange) {
  auto p = Start(80, 24);
  ASSERT_TRUE(WaitForCalls(kResizeRoute, 1));
  // The 300 ms wait leaves time for a repeated call that must not come while the size is
  // unchanged.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(Calls(kResizeRoute).size(), 1u) << "an unchanged window is sent once";
  // The body carries h and w in that order.
  EXPECT_EQ(Calls(kResizeRoute)[0].body, R"({"h":24,"w":80})");
  p->Resize(132, 50);
  ASSERT_TRUE(WaitForCalls(kResizeRoute, 2));
  EXPECT_EQ(Calls(kResizeRoute)[1].body, R"({"h":50,"w":132})");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // After the change, a second pause checks that one change brings exactly one call.
  EXPECT_EQ(Calls(kResizeRoute).size(), 2u) << "one change, one call";
  p->Type("exit\r");
  EXPECT_EQ(p->Finish().status, 0);
}

TEST_F(AttachTest, WindowChangesDuringASlowResizeMergeIntoOneCall) {
  ScriptedResponse slow = ScriptedResponse::Json(200, "{}");
  // `hold` keeps the resize reply back until controller_.Release(), so the first call stays in
  // flight while the window changes three times.
  slow.hold = true;
  controller_.Route("POST", kResizeRoute, slow);
  auto p = Start(80, 24);
  ASSERT_TRUE(WaitForCalls(kResizeRoute, 1));
  p->Resize(90, 30);
  p->Resize(100, 35);
  p->Resize(110, 40);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  controller_.Release();
  ASSERT_TRUE(WaitForCalls(kResizeRoute, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<RecordedRequest> calls = Calls(kResizeRoute);
  ASSERT_EQ(calls.size(), 2u) << "three changes while a call was out, one more call";
  // The three changes collapse into one call carrying the last size, 110x40.
  EXPECT_EQ(calls[1].body, R"({"h":40,"w":110})");
  p->Type("exit\r");
  EXPECT_EQ(p->Finish().status, 0);
}

TEST_F(AttachTest, FailedResizeWarnsAndTheStreamGoesOn) {
  // A failing resize reply, with status 500 and error "boom".
  controller_.Route("POST", kResizeRoute,
                    ScriptedResponse::Json(500, R"({"error":"boom","desc":"no tty"})"));
  auto p = Start();
  ASSERT_TRUE(WaitForCalls(kResizeRoute, 1));
  p->Type("echo\r");
  p->ReadUntil("out:echo\r\n");
  p->Type("exit\r");
  ProcessResult r = p->Finish();
  EXPECT_EQ(r.status, 0);
  // The failure is reported as a dated WARNING line on stderr. The relay keeps working and the
  // exit status stays 0.
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[WARNING\] failed resize: .*boom)")))
      << r.err;
}

TEST_F(AttachTest, TerminationDuringTheRelayRestoresTheTerminal) {
  // Each signal gets a fresh process.
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    auto p = Start();
    p->Type("x");
    // The echoed "x" shows the relay is running before the signal is sent.
    p->ReadUntil("x");
    ::kill(p->Pid(), sig);
    ProcessResult r = p->Finish();
    EXPECT_NE(r.status, 0);
    // Even after the signal the terminal is back in cooked mode, and the status is non-zero.
    ExpectCooked(p->Settings());
  }
}

TEST_F(AttachTest, OutputNotATerminalFailsAfterTheExecBeforeTheUpgrade) {
  // Without a pseudo-terminal the exec call is still made. The process then fails on the terminal
  // ioctl, before any start request.
  ProcessResult r = zeph::testing::runProcess(Argv(), Env());
  EXPECT_EQ(Failure(r), "CLI: inappropriate ioctl for device\n");
  EXPECT_EQ(Calls(kExecRoute).size(), 1u);
  EXPECT_EQ(Calls(kStartRoute).size(), 0u);
}

TEST_F(AttachTest, RefusedUpgradeFailsWithTheAnswersRequestId) {
  struct Case {
    ScriptedResponse answer;
    std::string line;
  };
  // A 403 with a desc prints the desc plus the reply's request id. A 200 is not an upgrade and
  // fails too, printing an empty text before the request id.
  ScriptedResponse forbidden = ScriptedResponse::Json(403, R"({"error":"denied","desc":"no exec"})");
  forbidden.headers.emplace_back("X-Reqid", "srv-1");
  ScriptedResponse ok = ScriptedResponse::Json(200, R"({"error":"x","desc":"ignored"})");
  ok.headers.emplace_back("X-Reqid", "srv-2");
  for (const Case& c : {Case{forbidden, "no exec (Request ID: srv-1)\n"},
                        Case{ok, " (Request ID: srv-2)\n"}}) {
    controller_.Route("POST", kStartRoute, c.answer);
    winsize ws{24, 80, 0, 0};
    PtyProcess p(Argv(), Env(), &ws);
    ProcessResult r = p.Finish();
    EXPECT_EQ(Failure(r), c.line);
  }
}

TEST_F(AttachTest, MissingOptionIsAUsageErrorBeforeAnyCall) {
  // With -i missing, attach prints the usage text on stdout and exits 0, and makes no request.
  ProcessResult r = zeph::testing::runProcess(Argv({"attach", "web", "-r", "z0"}), Env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Missing flags --region or --instance\n\n", 0), 0u) << r.out;
  EXPECT_EQ(controller_.Requests().size(), 0u);
}

// The stream over TLS: a server with a certificate made for the test, trusted through
// SSL_CERT_FILE, answers the upgrade with 101 and a greeting, then echoes what comes.
class StreamTls : public ::testing::Test {
 protected:
  void SetUp() override {
    cert_ = dir_.Path() + "/cert.pem";
    key_ = dir_.Path() + "/key.pem";
    // The self-signed certificate names only localhost (CN and a DNS SAN) and is valid for one
    // day.
    ProcessResult r = zeph::testing::runProcess(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
         "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout", key_,
         "-out", cert_},
        {});
    ASSERT_EQ(r.status, 0) << r.err;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding to port 0 on loopback picks a free port, which getsockname then reads back.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(listener_, 4), 0);
    socklen_t len = sizeof sa;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = std::to_string(ntohs(sa.sin_port));
    // The server thread serves one connection, then ends.
    server_ = std::thread([this] { Serve(); });
  }
  void TearDown() override {
    // Shutting the listener down makes a still-blocked accept return, so the join cannot hang. The
    // socket is closed only after the join.
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  // One TLS connection: the request head is recorded, then 101 with a greeting, then an echo.
  void Serve() {
    // Serves one connection. It reads until the blank line ending the head, records it, writes 101
    // plus "welcome" in one write, then echoes every read back until the peer closes or a read
    // fails.
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, cert_.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, key_.c_str(), SSL_FILETYPE_PEM);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string in;
      char buf[4096];
      int n;
      // Stops at the end of the head, or when a read returns nothing or fails.
      while (in.find("\r\n\r\n") == std::string::npos && (n = SSL_read(ssl, buf, sizeof buf)) > 0) {
        in.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        head_ = in;
      }
      std::string answer = kSwitching + "welcome";
      SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
      while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) SSL_write(ssl, buf, n);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
  }

  std::string Head() {
    std::lock_guard<std::mutex> lock(mu_);
    return head_;
  }

  zeph::testing::TempDir dir_;
  zeph::testing::ScopedEnv env_;
  std::string cert_, key_, port_;
  int listener_ = -1;
  std::thread server_;
  std::mutex mu_;
  std::string head_;
};

TEST_F(StreamTls, UpgradeAndBytesTravelOverTlsToATrustedName) {
  env_.Set("SSL_CERT_FILE", cert_);
  zeph::api::DialTarget target;
  // "https" selects TLS, and the explicit port is kept.
  ASSERT_EQ(zeph::ErrorText(zeph::api::dialTargetOf("https://localhost:" + port_, &target)), "");
  std::unique_ptr<zeph::api::StreamConn> conn;
  ASSERT_EQ(zeph::ErrorText(zeph::api::dialStream(target, &conn)), "");
  zeph::api::Request req;
  req.method = "POST";
  req.url = "https://localhost:" + port_ + "/v1/x/start?w%3D80%26h%3D24";
  req.header.Set("Connection", "Upgrade");
  req.header.Set("Upgrade", "tcp");
  zeph::api::Response resp;
  ASSERT_EQ(zeph::ErrorText(zeph::api::exchangeUpgrade(*conn, req, &resp)), "");
  EXPECT_EQ(resp.status, 101);
  // The request line keeps the encoded query, and Host carries the name and port.
  EXPECT_EQ(Head().rfind("POST /v1/x/start?w%3D80%26h%3D24 HTTP/1.1\r\nHost: localhost:" +
                             port_ + "\r\n", 0),
            0u)
      << Head();
  ASSERT_TRUE(conn->WriteAll("ping"));
  std::string got;
  char buf[64];
  // Reads until 11 bytes have arrived: "welcome" (7) from the upgrade reply, then "ping" (4)
  // echoed.
  while (got.size() < 11) {
    size_t n = conn->Read(buf, sizeof buf);
    ASSERT_GT(n, 0u) << got;
    got.append(buf, n);
  }
  EXPECT_EQ(got, "welcomeping");
  conn->Close();
}

TEST_F(StreamTls, CertificateOfAnotherNameOrUntrustedIsRefused) {
  struct Case {
    std::string host;
    bool trusted;
    std::string why;
  };
  for (const Case& c : {Case{"127.0.0.1", true, "tls: IP address mismatch"},
                        Case{"localhost", false, "tls: self-signed certificate"}}) {
    SCOPED_TRACE(c.host);
    if (c.trusted) {
      env_.Set("SSL_CERT_FILE", cert_);
    } else {
      env_.Set("SSL_CERT_FILE", "/nonexistent");
      env_.Set("SSL_CERT_DIR", "/nonexistent");
    }
    std::unique_ptr<zeph::api::StreamConn> conn;
    // The target is built as {tls, host, port}.
    zeph::Error err = zeph::api::dialStream({true, c.host, port_}, &conn);
    EXPECT_EQ(zeph::ErrorText(err), c.why);
    // Each dial uses up the server's single accept, so the thread is joined and a new one started
    // for the next case.
    if (server_.joinable()) server_.join();
    server_ = std::thread([this] { Serve(); });
  }
}

TEST(DialTarget, PortOfEachEndpointForm) {
  struct Case {
    std::string endpoint;
    bool tls;
    std::string host;
    std::string port;
  };
  // Without a port, https gets 443 and http gets 80. A trailing slash is ignored, and brackets are
  // removed from an IPv6 host.
  for (const Case& c : {Case{"https://api.example.com", true, "api.example.com", "443"},
                        Case{"https://api.example.com:8443", true, "api.example.com", "8443"},
                        Case{"http://127.0.0.1", false, "127.0.0.1", "80"},
                        Case{"http://127.0.0.1:9000/", false, "127.0.0.1", "9000"},
                        Case{"https://[::1]:7443", true, "::1", "7443"}}) {
    zeph::api::DialTarget t;
    ASSERT_EQ(zeph::ErrorText(zeph::api::dialTargetOf(c.endpoint, &t)), "") << c.endpoint;
    EXPECT_EQ(t.tls, c.tls) << c.endpoint;
    EXPECT_EQ(t.host, c.host) << c.endpoint;
    EXPECT_EQ(t.port, c.port) << c.endpoint;
  }
}

}  // namespace
