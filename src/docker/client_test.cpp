// The daemon client against a fake daemon on a Unix socket that records every request.
#include "docker/client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/trace.h"
#include "support/recording_server.h"
#include "support/scoped_env.h"

namespace zeph::docker {
namespace {

using testing::RecordingServer;
using testing::ScriptedResponse;

class DockerClientTest : public ::testing::Test {
 protected:
  // A client of the fake daemon with the given API version settings.
  std::unique_ptr<Client> Connect(const std::string& version = kDefaultAPIVersion,
                                  bool is_default = true) {
    Settings s;
    s.host = "unix://" + daemon_.SocketPath();
    s.api_version = version;
    s.api_version_is_default = is_default;
    std::unique_ptr<Client> c;
    EXPECT_EQ(ErrorText(Client::New(s, &c)), "");
    return c;
  }
  // Reads until eof, concatenating every chunk into one string; an error ends the loop and is
  // returned with an "error: " prefix, so a comparison with the expected body fails and shows the
  // cause.
  static std::string ReadAll(Body& body) {
    std::string out;
    for (bool eof = false; !eof;) {
      if (Error err = body.Read(&out, &eof)) return "error: " + err->Text();
    }
    return out;
  }

  // Declared before daemon_ so the directory exists when the server binds its socket inside it,
  // and is removed only after the server is gone, because members are built in declaration order
  // and destroyed in reverse.
  testing::TempDir dir_;
  RecordingServer daemon_{dir_.Path() + "/docker.sock"};
  // No cancellation and no deadline; tests that exercise neither share it.
  CallContext ctx_{api::Context(), std::nullopt};
};

// Checks the exact request each operation sends: method, versioned path, query escaping, fixed
// headers and whether X-Registry-Auth is present.
TEST_F(DockerClientTest, RequestForms) {
  daemon_.Route("GET", "/v1.20/version", ScriptedResponse::Json(200, R"({"Version":"24.0.7"})"));
  daemon_.Route("GET", "/v1.20/images/json",
                ScriptedResponse::Json(200, R"([{"Id":"sha256:aa"},{"Id":"sha256:bb"}])"));
  // Routes with an empty method are the ones the POST calls below reach, so the method is checked
  // from the recorded requests instead.
  daemon_.Route("", "/v1.20/images/0123456789ab/tag", ScriptedResponse::Text(201, ""));
  daemon_.Route("", "/v1.20/images/127.0.0.1:5000/team/web/push",
                ScriptedResponse::Json(200, R"({"status":"x"})"));
  daemon_.Route("", "/v1.20/images/create", ScriptedResponse::Json(200, R"({"status":"y"})"));
  daemon_.Route("DELETE", "/v1.20/images/127.0.0.1:5000/team/web:1.0",
                ScriptedResponse::Json(200, R"([{"Untagged":"x"}])"));
  auto c = Connect();

  VersionInfo v;
  ASSERT_EQ(ErrorText(c->ServerVersion(ctx_, &v)), "");
  EXPECT_EQ(v.Version, "24.0.7");
  std::vector<ImageSummary> images;
  // The filter value is query-escaped: "team/web:1.0" goes out as "team%2Fweb%3A1.0".
  ASSERT_EQ(ErrorText(c->ImageList(ctx_, "team/web:1.0", &images)), "");
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].Id, "sha256:aa");
  EXPECT_EQ(ErrorText(c->ImageTag(ctx_, "0123456789ab", "127.0.0.1:5000/team/web:1.0")), "");
  std::unique_ptr<Body> body;
  ASSERT_EQ(ErrorText(c->ImagePush(ctx_, "127.0.0.1:5000/team/web:1.0", "QVVUSA==", &body)), "");
  EXPECT_EQ(ReadAll(*body), R"({"status":"x"})");
  // A push without a tag sends "tag=" empty, while ImageCreate below fills in "latest".
  ASSERT_EQ(ErrorText(c->ImagePush(ctx_, "127.0.0.1:5000/team/web", "QVVUSA==", &body)), "");
  ASSERT_EQ(ErrorText(c->ImageCreate(ctx_, "127.0.0.1:5000/team/web", "UA==", &body)), "");
  // For create, a digest goes into the tag parameter, escaped to "sha256%3A" followed by the 64
  // characters.
  std::string digest = "sha256:" + std::string(64, 'a');
  ASSERT_EQ(ErrorText(c->ImageCreate(ctx_, "127.0.0.1:5000/team/web@" + digest, "UA==", &body)),
            "");
  // The name stays unescaped in the DELETE path, and noprune true adds "?noprune=1".
  EXPECT_EQ(ErrorText(c->ImageRemove(ctx_, "127.0.0.1:5000/team/web:1.0", true)), "");

  // A null auth means the header must be absent; an empty value would still count as present,
  // which the refused-login test relies on.
  struct Want {
    const char* method;
    std::string target;
    const char* auth;  // nullptr: no X-Registry-Auth
  } want[] = {
      {"GET", "/v1.20/version", nullptr},
      {"GET", "/v1.20/images/json?filter=team%2Fweb%3A1.0", nullptr},
      {"POST", "/v1.20/images/0123456789ab/tag?repo=127.0.0.1%3A5000%2Fteam%2Fweb&tag=1.0",
       nullptr},
      {"POST", "/v1.20/images/127.0.0.1:5000/team/web/push?tag=1.0", "QVVUSA=="},
      {"POST", "/v1.20/images/127.0.0.1:5000/team/web/push?tag=", "QVVUSA=="},
      {"POST", "/v1.20/images/create?fromImage=127.0.0.1%3A5000%2Fteam%2Fweb&tag=latest", "UA=="},
      {"POST",
       "/v1.20/images/create?fromImage=127.0.0.1%3A5000%2Fteam%2Fweb&tag=sha256%3A" +
           std::string(64, 'a'),
       "UA=="},
      {"DELETE", "/v1.20/images/127.0.0.1:5000/team/web:1.0?noprune=1", nullptr},
  };
  // Requests are recorded in arrival order, so want lists them in call order, and the size check
  // catches any extra request such as a retry.
  auto got = daemon_.Requests();
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].target);
    EXPECT_EQ(got[i].method, want[i].method);
    EXPECT_EQ(got[i].target, want[i].target);
    // Host is "docker" whatever socket the client uses.
    EXPECT_EQ(got[i].Header("Host"), "docker");
    EXPECT_NE(got[i].Header("User-Agent"), "");
    EXPECT_EQ(got[i].body, "");
    EXPECT_EQ(got[i].HasHeader("X-Registry-Auth"), want[i].auth != nullptr);
    if (want[i].auth) {
      EXPECT_EQ(got[i].Header("X-Registry-Auth"), want[i].auth);
    }
    // POST requests declare an empty text/plain body, with Content-Length 0.
    if (got[i].method == std::string("POST")) {
      EXPECT_EQ(got[i].Header("Content-Type"), "text/plain");
      EXPECT_EQ(got[i].Header("Content-Length"), "0");
    }
  }
}

// "1.24" and "v1.24" both give the /v1.24 prefix; "v" leaves an empty version, so paths get no
// version segment and the call reaches "/version".
TEST_F(DockerClientTest, ConfiguredVersionShapesEveryPath) {
  daemon_.Route("", "/v1.24/version", ScriptedResponse::Json(200, R"({"Version":"1"})"));
  daemon_.Route("", "/version", ScriptedResponse::Json(200, R"({"Version":"2"})"));
  struct Case {
    const char* configured;
    const char* version;
  } cases[] = {{"1.24", "1"}, {"v1.24", "1"}, {"v", "2"}};
  for (const auto& c : cases) {
    VersionInfo v;
    // is_default false keeps the configured version exactly as given, so no fallback can change
    // the path.
    EXPECT_EQ(ErrorText(Connect(c.configured, false)->ServerVersion(ctx_, &v)), "");
    EXPECT_EQ(v.Version, c.version) << c.configured;
  }
}

TEST_F(DockerClientTest, RefusedRegistryLoginIsRepeatedOnceWithEmptyCredentials) {
  // Enqueued answers go to the requests in the order they arrive: the first gets 401, the retry
  // gets 200.
  daemon_.Enqueue(ScriptedResponse::Text(401, "unauthorized"));
  daemon_.Enqueue(ScriptedResponse::Json(200, R"({"status":"ok"})"));
  auto c = Connect();
  std::unique_ptr<Body> body;
  ASSERT_EQ(ErrorText(c->ImageCreate(ctx_, "localhost/web:1", "QQ==", &body)), "");
  EXPECT_EQ(ReadAll(*body), R"({"status":"ok"})");
  auto got = daemon_.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Header("X-Registry-Auth"), "QQ==");
  // The retry sends X-Registry-Auth present but empty, not absent.
  EXPECT_TRUE(got[1].HasHeader("X-Registry-Auth"));
  EXPECT_EQ(got[1].Header("X-Registry-Auth"), "");

  // Only once: a second refusal is the answer.
  daemon_.Enqueue(ScriptedResponse::Text(401, "no"));
  // Both answers go to this push; the error carries the second body, so exactly one retry happened
  // and no third request was made.
  daemon_.Enqueue(ScriptedResponse::Text(401, "still no"));
  EXPECT_EQ(ErrorText(c->ImagePush(ctx_, "localhost/web:1", "QQ==", &body)),
            "Error response from daemon: still no");
  // Two requests from the create call and two from the push.
  EXPECT_EQ(daemon_.Requests().size(), 4u);
}

// Default version 1.20 is refused with 400; the client then asks the unversioned /version for
// MinAPIVersion, repeats the call under /v1.24 and keeps 1.24 for later calls.
TEST_F(DockerClientTest, DaemonThatRefusesTheDefaultVersionIsSpokenToInItsMinimum) {
  const char* too_old =
      R"({"message":"client version 1.20 is too old. Minimum supported API version is 1.24, )"
      R"(please upgrade your client to a newer version"})";
  daemon_.Route("", "/v1.20/version", ScriptedResponse::Json(400, too_old));
  daemon_.Route("", "/version", ScriptedResponse::Json(200, R"({"Version":"27.1.1",)"
                                                            R"("MinAPIVersion":"1.24"})"));
  daemon_.Route("", "/v1.24/version", ScriptedResponse::Json(200, R"({"Version":"27.1.1"})"));
  // The image list exists only under /v1.24, so its success shows the switched version persists
  // after the version call.
  daemon_.Route("", "/v1.24/images/json", ScriptedResponse::Json(200, "[]"));

  auto c = Connect();
  VersionInfo v;
  ASSERT_EQ(ErrorText(c->ServerVersion(ctx_, &v)), "");
  EXPECT_EQ(v.Version, "27.1.1");
  std::vector<ImageSummary> images;
  ASSERT_EQ(ErrorText(c->ImageList(ctx_, "web:latest", &images)), "");
  std::vector<std::string> targets;
  for (const auto& r : daemon_.Requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/v1.20/version", "/version", "/v1.24/version",
                                               "/v1.24/images/json?filter=web%3Alatest"}));

  // A version the user chose is kept, and the refusal is the error.
  auto chosen = Connect("1.20", false);
  // With is_default false the 400 is returned as it came: the raw JSON body after "Error response
  // from daemon: ".
  EXPECT_EQ(ErrorText(chosen->ServerVersion(ctx_, &v)),
            std::string("Error response from daemon: ") + too_old);
  // Only one more request: no /version lookup and no retry.
  EXPECT_EQ(daemon_.Requests().size(), 5u);
}

// A 404 with an empty body names the route and version; under 1.20 a JSON body is shown whole with
// its trailing newline trimmed; under 1.24 the "message" field is extracted and trimmed; plain
// text is trimmed; invalid JSON under 1.24 fails as a JSON read error.
TEST_F(DockerClientTest, ErrorAnswers) {
  struct Case {
    const char* version;
    ScriptedResponse answer;
    std::string text;
  } cases[] = {
      {"1.20", ScriptedResponse::Text(404, ""),
       "Error: request returned 404 Not Found for API route and version "
       "http://docker/v1.20/images/json?filter=a%3Alatest, check if the server supports the "
       "requested API version"},
      {"1.20", ScriptedResponse::Json(500, "{\"message\":\"boom\"}\n"),
       "Error response from daemon: {\"message\":\"boom\"}"},
      {"1.24", ScriptedResponse::Json(500, "{\"message\":\" boom \"}"),
       "Error response from daemon: boom"},
      {"1.24", ScriptedResponse::Text(500, "  plain words\n"),
       "Error response from daemon: plain words"},
      {"1.24", ScriptedResponse::Json(500, "{oops"), "Error reading JSON: "},
  };
  for (auto& c : cases) {
    daemon_.Enqueue(c.answer);
    std::vector<ImageSummary> images;
    // A fresh client with a user-chosen version for each case, so a refusal cannot start a
    // fallback and each case takes exactly one enqueued answer.
    std::string got = ErrorText(Connect(c.version, false)->ImageList(ctx_, "a:latest", &images));
    // Only the prefix is compared, because the parser's own detail follows "Error reading JSON: ".
    EXPECT_EQ(got.substr(0, c.text.size()), c.text);
  }
}

// The answer cap comes from the environment: a body of 2002 bytes is over the cap of 1000, and the
// error names both the cap and the variable.
TEST_F(DockerClientTest, AnswerLargerThanTheCapFailsNamingIt) {
  zeph::testing::ScopedEnv env;
  env.Set("ZEPHCTL_MAX_ANSWER_BYTES", "1000");
  daemon_.Enqueue(ScriptedResponse::Json(200, "[" + std::string(2000, ' ') + "]"));
  std::vector<ImageSummary> images;
  EXPECT_EQ(ErrorText(Connect("1.20", false)->ImageList(ctx_, "a:latest", &images)),
            "answer larger than 1000 bytes (ZEPHCTL_MAX_ANSWER_BYTES)");
}

// The trace must show method, URL, status and duration, and print the registry header as
// [redacted], never its value.
TEST_F(DockerClientTest, TraceRedactsTheRegistryCredential) {
  daemon_.Enqueue(ScriptedResponse::Json(200, R"({"status":"pushed"})"));
  auto client = Connect();
  std::string trace;
  api::setTraceSink([&](std::string_view text) { trace += text; });
  std::unique_ptr<Body> body;
  Error err = client->ImagePush(ctx_, "localhost/web:1", "U0VDUkVULUFVVEg=", &body);
  // The sink is reset before any assertion can end the test, since the lambda holds a reference to
  // the local trace string.
  api::setTraceSink(nullptr);
  ASSERT_EQ(ErrorText(err), "");
  EXPECT_EQ(trace.rfind("[trace] POST http://docker/", 0), 0u) << trace;
  EXPECT_NE(trace.find("/images/localhost/web/push?tag=1 -> 200 in "), std::string::npos) << trace;
  EXPECT_NE(trace.find("  > X-Registry-Auth: [redacted]\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("U0VDUkVULUFVVEg="), std::string::npos) << trace;
}

// A host without "://" fails in New. The three unreachable hosts (a missing socket file, a path
// longer than a sockaddr_un can hold, a closed TCP port) build fine and fail only on the call, all
// with kCannotConnect.
TEST_F(DockerClientTest, AddressesAndConnectionFailures) {
  Settings s;
  std::unique_ptr<Client> c;
  s.host = "localhost:2375";
  EXPECT_EQ(ErrorText(Client::New(s, &c)),
            "dockerclient.NewClient error: \"unable to parse docker host `localhost:2375`\"");

  VersionInfo v;
  for (std::string host : {"unix://" + dir_.Path() + "/absent.sock",
                           "unix:///" + std::string(110, 'x'), std::string("tcp://127.0.0.1:1")}) {
    s.host = host;
    ASSERT_EQ(ErrorText(Client::New(s, &c)), "");
    EXPECT_EQ(ErrorText(c->ServerVersion(ctx_, &v)), kCannotConnect) << host;
  }

  // tcp: the URL's path is a base path in front of every request path.
  RecordingServer tcp;
  tcp.Route("", "/base/v1.20/version", ScriptedResponse::Json(200, R"({"Version":"1.13"})"));
  // The "/base" path is put in front of the versioned path, giving "/base/v1.20/version".
  s.host = "tcp://127.0.0.1:" + std::to_string(tcp.Port()) + "/base";
  ASSERT_EQ(ErrorText(Client::New(s, &c)), "");
  EXPECT_EQ(ErrorText(c->ServerVersion(ctx_, &v)), "");
  EXPECT_EQ(v.Version, "1.13");
  // Another scheme is read as a TCP address; the request reaches the server, but no route matches,
  // so the server's fallback answer comes back as the daemon's error.
  s.host = "http://127.0.0.1:" + std::to_string(tcp.Port());
  ASSERT_EQ(ErrorText(Client::New(s, &c)), "");
  EXPECT_EQ(ErrorText(c->ServerVersion(ctx_, &v)), "Error response from daemon: no scripted answer")
      << "another scheme: the rest is the TCP address";
}

TEST_F(DockerClientTest, DeadlineAndCancellation) {
  ScriptedResponse held = ScriptedResponse::Json(200, R"({"Version":"1"})");
  // hold keeps the answer back, so the 200 ms deadline ends the wait for the head; that is
  // reported as kCannotConnect, and the 10 s bound shows the call returned instead of hanging.
  held.hold = true;
  daemon_.Route("", "/v1.20/version", held);
  auto c = Connect();
  VersionInfo v;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorText(c->ServerVersion(ctx_.WithTimeout(std::chrono::milliseconds(200)), &v)),
            kCannotConnect);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "no hang";

  // Cancelled while waiting for the head.
  CallContext cancelled{api::Context().WithCancel(), std::nullopt};
  // Waiting for two recorded requests (the held one above and this call's) ensures the cancel
  // comes after the request was sent, while the client waits for the head; that error gets the "An
  // error occurred trying to connect: " prefix.
  std::thread canceller([&] {
    daemon_.WaitForRequests(2);
    cancelled.ctx.Cancel();
  });
  EXPECT_EQ(ErrorText(c->ServerVersion(cancelled, &v)),
            "An error occurred trying to connect: context canceled");
  canceller.join();

  // Cancelled while the body is read: the read fails.
  ScriptedResponse half = ScriptedResponse::Json(200, R"({"status":"a"}{"status":"b"})");
  // hold_at 14 stops the answer after the 14 bytes of {"status":"a"}, so the first read returns
  // exactly that object and the second would block.
  half.hold_at = 14;
  daemon_.Route("", "/v1.20/images/create", half);
  CallContext streaming{api::Context().WithCancel(), std::nullopt};
  std::unique_ptr<Body> body;
  ASSERT_EQ(ErrorText(c->ImageCreate(streaming, "localhost/a", "", &body)), "");
  std::string got;
  bool eof = false;
  ASSERT_EQ(ErrorText(body->Read(&got, &eof)), "");
  EXPECT_EQ(got, R"({"status":"a"})");
  streaming.ctx.Cancel();
  // After the cancel, the pending read fails with the context's text instead of waiting for the
  // held server.
  EXPECT_EQ(ErrorText(body->Read(&got, &eof)), "context canceled");
  daemon_.Release();
}

// Bad references are refused before any connection: a tag target of "web:1", a digest for tag or
// push, and an upper-case repository; the daemon records nothing.
TEST_F(DockerClientTest, ReferencesAreCheckedBeforeAnyRequest) {
  auto c = Connect();
  std::unique_ptr<Body> body;
  std::string digest = "localhost/web@sha256:" + std::string(64, 'f');
  EXPECT_EQ(ErrorText(c->ImageTag(ctx_, "id", "web:1")),
            "Error parsing reference: \"web:1\" is not a valid repository/tag");
  EXPECT_EQ(ErrorText(c->ImageTag(ctx_, "id", digest)),
            "refusing to create a tag with a digest reference");
  EXPECT_EQ(ErrorText(c->ImagePush(ctx_, digest, "", &body)), "cannot push a digest reference");
  EXPECT_EQ(ErrorText(c->ImageCreate(ctx_, "Web/x", "", &body)),
            "Error parsing reference: \"Web/x\" is not a valid repository/tag");
  EXPECT_TRUE(daemon_.Requests().empty());
}

// New checks the TLS files in order: ca.pem readable, ca.pem holds a PEM certificate, then
// cert.pem and key.pem load as a matching pair.
TEST_F(DockerClientTest, TlsFilesAreCheckedWhenTheClientIsBuilt) {
  Settings s;
  s.host = "tcp://127.0.0.1:1";
  s.cert_path = dir_.Path();
  std::unique_ptr<Client> c;
  std::string ca = dir_.Path() + "/ca.pem";
  EXPECT_EQ(ErrorText(Client::New(s, &c)), "could not read CA certificate \"" + ca +
                                               "\": open " + ca + ": no such file or directory");
  std::ofstream(ca) << "not a certificate\n";
  EXPECT_EQ(ErrorText(Client::New(s, &c)),
            "failed to append certificates from PEM file: \"" + ca + "\"");

  // A real certificate authority, then the client's pair: missing, mismatched, matching.
  std::string d = dir_.Path();
  // Writes a self-signed certificate and its key into the temp directory with the openssl
  // command-line tool.
  auto make = [&](const std::string& key, const std::string& cert) {
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=zeph -days 1 -keyout " +
                      d + "/" + key + " -out " + d + "/" + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  };
  make("ca-key.pem", "ca.pem");
  std::string cert = d + "/cert.pem";
  // ca.pem is valid now, so the failure moves on to the missing client certificate.
  EXPECT_EQ(ErrorText(Client::New(s, &c)), "Could not load X509 key pair: open " + cert +
                                               ": no such file or directory");
  make("key.pem", "cert.pem");
  make("other-key.pem", "other.pem");
  // key.pem now holds other-key.pem, which does not belong to cert.pem.
  std::filesystem::copy_file(d + "/other-key.pem", d + "/key.pem",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(ErrorText(Client::New(s, &c)),
            "Could not load X509 key pair: tls: private key does not match public key");
  // cert.pem now holds other.pem, which matches the key copied above, so New succeeds.
  std::filesystem::copy_file(d + "/other.pem", d + "/cert.pem",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(ErrorText(Client::New(s, &c)), "");

  // TLS settings and a Unix socket do not go together: every call fails to connect.
  s.host = "unix://" + daemon_.SocketPath();
  // Building still succeeds; the mismatch shows only on the call, which fails before any request
  // reaches the socket.
  ASSERT_EQ(ErrorText(Client::New(s, &c)), "");
  VersionInfo v;
  EXPECT_EQ(ErrorText(c->ServerVersion(ctx_, &v)), kCannotConnect);
  EXPECT_TRUE(daemon_.Requests().empty());
}

// Runs a shell command in `dir`; fails the test when it does not succeed.
void sh(const std::string& dir, const std::string& cmd) {
  // Runs in a subshell inside dir with output discarded; the ASSERT inside a void helper is why
  // callers wrap it in ASSERT_NO_FATAL_FAILURE.
  std::string full = "cd " + dir + " && (" + cmd + ") >/dev/null 2>&1";
  ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
}

TEST_F(DockerClientTest, TlsDaemonWithClientCertificates) {
  // A certificate authority, a server certificate for 127.0.0.1 and two client pairs: one the
  // authority signed and one it did not.
  std::string d = dir_.Path();
  const std::string req = "openssl req -newkey rsa:2048 -nodes -days 1 ";
  const std::string sign = "openssl x509 -req -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 1 ";
  ASSERT_NO_FATAL_FAILURE(sh(d, req + "-x509 -subj /CN=ca -keyout ca-key.pem -out ca.pem"));
  ASSERT_NO_FATAL_FAILURE(sh(d, req + "-subj /CN=daemon -keyout srv-key.pem -out srv.csr"));
  ASSERT_NO_FATAL_FAILURE(sh(d, "printf 'subjectAltName=IP:127.0.0.1\\n' > ext && " + sign +
                                    "-in srv.csr -extfile ext -out srv.pem"));
  ASSERT_NO_FATAL_FAILURE(sh(d, req + "-subj /CN=client -keyout key.pem -out c.csr && " + sign +
                                    "-in c.csr -out cert.pem"));
  // other/ has the same authority but a self-signed client pair the authority never signed.
  ASSERT_NO_FATAL_FAILURE(sh(d, "mkdir other && cp ca.pem other/ && " + req +
                                    "-x509 -subj /CN=x -keyout other/key.pem -out other/cert.pem"));

  // A TLS server that requires a client certificate signed by the authority; it answers with a
  // page that is not JSON, which is enough to see the exchange get through.
  int port = 0;
  {
    // The probe binds a free TCP port and releases it at the end of the block, so s_server can
    // listen on it.
    RecordingServer probe;  // a free port, given back at once
    port = probe.Port();
  }
  // The child silences stdio, changes into d so the relative file names resolve, and replaces
  // itself with s_server; -Verify 1 with -verify_return_error demands a valid client certificate,
  // and -www answers with a page. _exit(127) ends the child if chdir or exec fails, without
  // running the parent's cleanup.
  pid_t pid = fork();
  if (pid == 0) {
    std::string accept = "127.0.0.1:" + std::to_string(port);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0), dup2(null_fd, 1), dup2(null_fd, 2);
    if (chdir(d.c_str()) == 0) {
      execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", "srv.pem",
             "-key", "srv-key.pem", "-CAfile", "ca.pem", "-Verify", "1", "-verify_return_error",
             "-www", static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  Settings s;
  s.host = "tcp://127.0.0.1:" + std::to_string(port);
  std::unique_ptr<Client> c;
  VersionInfo v;
  std::string got;
  // Retries up to 100 times, 100 ms apart, while the server starts; any answer other than
  // kCannotConnect ends the wait.
  for (int i = 0; i < 100; ++i) {  // until the server listens
    s.cert_path = d;
    ASSERT_EQ(ErrorText(Client::New(s, &c)), "");
    got = ErrorText(c->ServerVersion(ctx_, &v));
    if (got != kCannotConnect) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The page fails JSON parsing, which is only reached after the handshake with the signed client
  // certificate succeeded.
  EXPECT_EQ(got.rfind("invalid JSON in the daemon's answer: ", 0), 0u) << got;

  s.cert_path = d + "/other";
  ASSERT_EQ(ErrorText(Client::New(s, &c)), "");
  got = ErrorText(c->ServerVersion(ctx_, &v));
  const std::string refused =
      "The server probably has client authentication (--tlsverify) enabled. Please check your "
      "TLS client certification settings: ";
  // With the unsigned client certificate, the server rejects the handshake, and the client's error
  // starts with the client-authentication hint.
  EXPECT_EQ(got.rfind(refused, 0), 0u) << got;
  // Stops the server and reaps the child, so no process outlives the test.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace zeph::docker
