// zephd as a process: listening, signatures over the wire, limits, access log, restarts and
// accounts changed while it serves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/zephd_fixture.h"

namespace zeph::testing {
namespace {

// x-reqid on the signed reply must be the fixed value testreq0123456789. On the unsigned reply it
// only has to be 16 characters long.
TEST(ZephdProcess, ServesSignedRequestsAndLogsWithoutSecrets) {
  ZephdFixture z;
  HttpReply regions = z.Send("GET", "/v1/regions");
  ASSERT_EQ(regions.status, 200) << regions.body;
  EXPECT_EQ(regions.headers["content-type"], "application/json");
  EXPECT_EQ(regions.headers["x-reqid"], "testreq0123456789");
  EXPECT_NE(regions.body.find("\"z0\""), std::string::npos);

  HttpReply unsigned_reply = z.SendRaw("GET /v1/regions HTTP/1.1\r\nHost: " + z.HostPort() +
                                       "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(unsigned_reply.status, 401);
  EXPECT_EQ(unsigned_reply.headers["content-type"], "application/json");
  EXPECT_EQ(unsigned_reply.headers["x-reqid"].size(), 16u);

  // Same access key, wrong secret: the signature fails to verify.
  ZephdAccount forged = z.Account();
  forged.secret_key = "not-the-secret";
  EXPECT_EQ(z.Send(forged, "GET", "/v1/regions").status, 401);

  z.Stop();
  std::string log = z.Log();
  EXPECT_NE(log.find("GET /v1/regions 200 "), std::string::npos) << log;
  EXPECT_NE(log.find("testreq0123456789"), std::string::npos);
  EXPECT_NE(log.find("GET /v1/regions 401 "), std::string::npos);
  // The log may hold neither key of the account nor the text "Vorta ".
  EXPECT_EQ(log.find(z.Account().secret_key), std::string::npos);
  EXPECT_EQ(log.find("Vorta "), std::string::npos);
  EXPECT_EQ(log.find(z.Account().access_key), std::string::npos);
}

TEST(ZephdProcess, RefusesOversizedAndMalformedRequests) {
  // The body limit is lowered to 1000 bytes, so a 4000-byte body is refused from its
  // Content-Length alone.
  ZephdFixture z({"--max-body", "1000"});
  // Refused from the announced length, before the body is read.
  std::string big(4000, 'x');
  HttpReply huge = z.Send("POST", "/v1/applications", big, "application/json");
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(huge.headers["content-type"], "application/json");
  // A chunked body is refused once it passes the limit.
  HttpReply chunked = z.SendRaw("POST /v1/applications HTTP/1.1\r\nHost: x\r\n"
                                "Transfer-Encoding: chunked\r\n\r\nfa0\r\n" + big + "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 413);

  HttpReply garbage = z.SendRaw("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_EQ(garbage.status, 400);
  // Truncated JSON is an argument error (InvalidArgs), not a protocol error.
  HttpReply bad_json = z.Send("POST", "/v1/applications", "{\"name\":", "application/json");
  EXPECT_EQ(bad_json.status, 400);
  EXPECT_NE(bad_json.body.find("InvalidArgs"), std::string::npos);
  // zephd still serves after all that.
  EXPECT_EQ(z.Send("GET", "/v1/regions").status, 200);
  z.Stop();
  EXPECT_NE(z.Log().find("POST /v1/applications 413 "), std::string::npos) << z.Log();
}

TEST(ZephdProcess, KeepsConnectionsAliveAndAnswersExpectContinue) {
  ZephdFixture z;
  std::string host = z.HostPort();
  std::string body = R"({"name":"web"})";
  // The signature covers method, path, host, body and content type, so each must match the raw
  // request byte for byte.
  std::string auth = ZephdFixture::Authorization(z.Account(), "POST", "/v1/applications", host,
                                                 body, "application/json");
  std::string post = "POST /v1/applications HTTP/1.1\r\nHost: " + host +
                     "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                     "Content-Length: " + std::to_string(body.size()) +
                     "\r\nAuthorization: " + auth + "\r\n\r\n" + body;
  std::string get_auth =
      ZephdFixture::Authorization(z.Account(), "GET", "/v1/applications", host, "", "");
  std::string get = "GET /v1/applications HTTP/1.1\r\nHost: " + host +
                    "\r\nConnection: close\r\nAuthorization: " + get_auth + "\r\n\r\n";
  // Both requests go in one write. The POST has no Connection: close, so the same connection must
  // serve the GET, whose own Connection: close ends it.
  HttpReply first = z.SendRaw(post + get);
  // The reply parser sees the interim 100 first; the whole exchange must hold all three.
  EXPECT_EQ(first.status, 100);
  EXPECT_NE(first.body.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(first.body.find(R"([{"name":"web","desc":"","fop":""}])"), std::string::npos)
      << first.body;
}

// One change before a clean stop and one before SIGKILL. Each was acknowledged with 200, and both
// must be there after restarting.
TEST(ZephdProcess, AcknowledgedChangesSurviveRestartAndKill) {
  ZephdFixture z;
  ASSERT_EQ(z.Send("POST", "/v1/applications", R"({"name":"calm"})", "application/json").status,
            200);
  EXPECT_EQ(z.Stop(), 0);
  z.Restart();
  ASSERT_EQ(z.Send("POST", "/v1/applications", R"({"name":"abrupt"})", "application/json").status,
            200);
  // Death by signal 9 is reported as 128 + 9 = 137.
  EXPECT_EQ(z.Stop(/*kill=*/true), 128 + 9);
  z.Restart();
  HttpReply apps = z.Send("GET", "/v1/applications");
  EXPECT_NE(apps.body.find("\"calm\""), std::string::npos) << apps.body;
  EXPECT_NE(apps.body.find("\"abrupt\""), std::string::npos) << apps.body;
}

TEST(ZephdProcess, AccountChangesTakeEffectWhileServing) {
  ZephdFixture z;
  ZephdAccount late = z.AddAccount("late");
  EXPECT_EQ(z.Send(late, "GET", "/v1/regions").status, 200);
  // Removal runs as a separate zephd command on the same data folder, and the serving process
  // refuses the account at once.
  ZephdRun removed = runZephd({"account", "remove", "late", "--data", z.DataDir()}, z.HomeDir());
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(z.Send(late, "GET", "/v1/regions").status, 401);

  ZephdRun list = runZephd({"account", "list", "--data", z.DataDir()}, z.HomeDir());
  // The list shows the name, a tab and the access key, never the secret.
  EXPECT_NE(list.out.find("tester\t" + z.Account().access_key), std::string::npos);
  EXPECT_EQ(list.out.find(z.Account().secret_key), std::string::npos);
  // A name that already exists and a name with a path separator are both refused.
  EXPECT_NE(runZephd({"account", "add", "tester", "--data", z.DataDir()}, z.HomeDir()).status, 0);
  EXPECT_NE(runZephd({"account", "add", "../x", "--data", z.DataDir()}, z.HomeDir()).status, 0);

  // Without any account zephd says how to make one.
  ASSERT_EQ(runZephd({"account", "remove", "tester", "--data", z.DataDir()}, z.HomeDir()).status,
            0);
  z.Restart();
  // With no accounts left, the restarted zephd logs the command to make one, including its data
  // folder.
  EXPECT_NE(z.Log().find("zephd account add NAME --data " + z.DataDir()), std::string::npos);
}

// Without a Docker daemon, auto serves instances as records and says so; docker refuses to
// start; an unknown runtime is a usage error.
TEST(ZephdProcess, RuntimeChoiceWithoutADockerDaemon) {
  ScopedEnv env;
  // No daemon can answer at this socket path.
  env.Set("DOCKER_HOST", "unix:///nonexistent/docker.sock");
  ZephdFixture z({"--runtime", "auto"});
  EXPECT_NE(z.Log().find("zephd: runtime: records (no Docker daemon answers at "
                         "unix:///nonexistent/docker.sock)\n"),
            std::string::npos)
      << z.Log();
  ZephdRun docker = runZephd(
      {"serve", "--runtime", "docker", "--listen", "127.0.0.1:0", "--data", z.DataDir()},
      z.HomeDir());
  // Status 1 means docker was chosen but unusable. Status 2 below is the usage error for an
  // unknown runtime name.
  EXPECT_EQ(docker.status, 1);
  EXPECT_NE(docker.err.find("zephd: --runtime docker: the Docker daemon at "
                            "unix:///nonexistent/docker.sock does not answer: "),
            std::string::npos)
      << docker.err;
  ZephdRun bad = runZephd({"serve", "--runtime", "podman", "--data", z.DataDir()}, z.HomeDir());
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--runtime wants auto, docker or records, got \"podman\""),
            std::string::npos)
      << bad.err;
}

TEST(ZephdProcess, DefaultDataFolderIsPrivate) {
  TempDir home;
  ZephdRun r = runZephd({"account", "add", "me"}, home.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parseAccount(r.out).name, "me");
  struct stat st;
  ASSERT_EQ(::stat((home.Path() + "/.local/share/zephd").c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, leaving only the permissions, which must be
  // owner-only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace zeph::testing
