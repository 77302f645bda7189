// Daemon requests in the request trace: described like controller requests, the registry
// credential header never shown.
#include <gtest/gtest.h>

#include "api/trace.h"
#include "docker/client.h"
#include "support/recording_server.h"
#include "support/scoped_env.h"

namespace zeph::docker {
namespace {

// Pushes an image through a client whose host is a recording server on a Unix socket in a
// temporary directory, collecting every trace line through the sink. The checks require the trace
// to start with the request line and to carry the push path with its tag as a query and the 200
// status. The registry auth header may appear only as redacted, and the credential text nowhere.
TEST(DockerTraceTest, RegistryCredentialIsRedacted) {
  testing::TempDir dir;
  testing::RecordingServer daemon(dir.Path() + "/docker.sock");
  daemon.Enqueue(testing::ScriptedResponse::Json(200, R"({"status":"pushed"})"));
  Settings s;
  s.host = "unix://" + daemon.SocketPath();
  s.api_version = kDefaultAPIVersion;
  s.api_version_is_default = true;
  std::unique_ptr<Client> client;
  ASSERT_EQ(ErrorText(Client::New(s, &client)), "");

  std::string trace;
  api::setTraceSink([&](std::string_view text) { trace += text; });
  std::unique_ptr<Body> body;
  CallContext ctx{api::Context(), std::nullopt};
  Error err = client->ImagePush(ctx, "localhost/web:1", "U0VDUkVULUFVVEg=", &body);
  // The sink is cleared before any assertion, because a failing ASSERT returns and would leave it
  // writing into the destroyed local string.
  api::setTraceSink(nullptr);
  ASSERT_EQ(ErrorText(err), "");
  EXPECT_EQ(trace.rfind("[trace] POST http://docker/", 0), 0u) << trace;
  EXPECT_NE(trace.find("/images/localhost/web/push?tag=1 -> 200 in "), std::string::npos) << trace;
  EXPECT_NE(trace.find("  > X-Registry-Auth: [redacted]\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("U0VDUkVULUFVVEg="), std::string::npos) << trace;
}

}  // namespace
}  // namespace zeph::docker
