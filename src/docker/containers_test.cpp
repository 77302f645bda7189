// Container operations against a fake daemon on a Unix socket: what goes out, and how the
// answers are read (the log stream's frames above all).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "docker/client.h"
#include "support/recording_server.h"
#include "support/scoped_env.h"

namespace zeph::docker {
namespace {

using testing::RecordingServer;
using testing::ScriptedResponse;

// Each test talks to a recording fake daemon over a socket in a fresh temporary directory. The
// fixed API version 1.41 is why every route below starts with /v1.41.
class ContainersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings s;
    s.host = "unix://" + daemon_.SocketPath();
    s.api_version = "1.41";
    s.api_version_is_default = false;
    ASSERT_EQ(ErrorText(Client::New(s, &client_)), "");
  }

  // A log stream frame: stream byte, three zero bytes, big-endian length, payload.
  static std::string frame(char stream, const std::string& payload) {
    // Brace initialisation from chars keeps the three zero bytes; building the string from a C
    // string would stop at the first zero.
    std::string f{stream, 0, 0, 0};
    // Big-endian length, most significant byte first: a 4-byte payload gives 00 00 00 04.
    for (int shift : {24, 16, 8, 0}) f += static_cast<char>((payload.size() >> shift) & 0xff);
    return f + payload;
  }

  // Declared before daemon_ because members are built in declaration order, so the directory
  // exists before the socket path is used.
  testing::TempDir dir_;
  RecordingServer daemon_{dir_.Path() + "/docker.sock"};
  std::unique_ptr<Client> client_;
  // No deadline, so calls end only when the fake daemon answers.
  CallContext ctx_{api::Context(), std::nullopt};
};

TEST_F(ContainersTest, CreateSendsTheConfigurationAsJson) {
  daemon_.Route("POST", "/v1.41/containers/create", ScriptedResponse::Json(201, R"({"Id":"c1"})"));
  Client::ContainerConfig config;
  config.image = "127.0.0.1:5000/tester/web:1.0";
  config.entrypoint = {"/bin/sh"};
  config.cmd = {"-c", "echo \"$A\""};
  config.env = {"A=b=c"};
  config.labels = {{"zephd.instance", "dep-1-abcde"}};
  config.network_mode = "none";
  std::string id;
  ASSERT_EQ(ErrorText(client_->ContainerCreate(ctx_, "zephd-o-dep-1-abcde", config, &id)), "");
  EXPECT_EQ(id, "c1");
  auto sent = daemon_.Requests().at(0);
  EXPECT_EQ(sent.target, "/v1.41/containers/create?name=zephd-o-dep-1-abcde");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  // The bodies are compared as parsed JSON, so key order and whitespace do not matter.
  EXPECT_EQ(nlohmann::json::parse(sent.body), nlohmann::json::parse(R"({
    "Image": "127.0.0.1:5000/tester/web:1.0", "Entrypoint": ["/bin/sh"],
    "Cmd": ["-c", "echo \"$A\""], "Env": ["A=b=c"], "Labels": {"zephd.instance": "dep-1-abcde"},
    "NetworkDisabled": true, "HostConfig": {"NetworkMode": "none"}})"));

  // Without entrypoint and command the image's own are kept: neither key is sent.
  Client::ContainerConfig plain;
  plain.image = "busybox";
  ASSERT_EQ(ErrorText(client_->ContainerCreate(ctx_, "n", plain, &id)), "");
  auto body = nlohmann::json::parse(daemon_.Requests().at(1).body);
  EXPECT_FALSE(body.contains("Entrypoint"));
  EXPECT_FALSE(body.contains("Cmd"));
}

TEST_F(ContainersTest, LogsAreSplitIntoLinesOfTheirStream) {
  // "two" ends its frame without a line break, so it must stay a separate line instead of being
  // merged with the stderr frame that follows.
  std::string stream = frame(1, "one\ntwo") + frame(2, "err\n") + frame(1, "three\n");
  daemon_.Route("GET", "/v1.41/containers/c1/logs", ScriptedResponse::Text(200, stream));
  daemon_.Route("GET", "/v1.41/containers/cut/logs",
                ScriptedResponse::Text(200, stream + frame(1, "four\n").substr(0, 10)));
  daemon_.Route("GET", "/v1.41/containers/gone/logs",
                ScriptedResponse::Json(404, R"({"message":"No such container: gone"})"));
  std::vector<Client::LogLine> lines;
  ASSERT_EQ(ErrorText(client_->ContainerLogs(ctx_, "c1", 5, true, 1700000000, &lines)), "");
  // The expected target lists the parameters sorted by name, not in the order ContainerLogs adds
  // them.
  EXPECT_EQ(daemon_.Requests().at(0).target,
            "/v1.41/containers/c1/logs?since=1700000000&stderr=1&stdout=1&tail=5&timestamps=1");
  std::vector<std::pair<bool, std::string>> got;
  for (const auto& l : lines) got.emplace_back(l.stderr_stream, l.text);
  EXPECT_EQ(got, (std::vector<std::pair<bool, std::string>>{
                     {false, "one\n"}, {false, "two"}, {true, "err\n"}, {false, "three\n"}}));

  // With tail 0, timestamps false and since 0, only stdout, stderr and tail=all are sent.
  ASSERT_EQ(ErrorText(client_->ContainerLogs(ctx_, "c1", 0, false, 0, &lines)), "");
  EXPECT_EQ(daemon_.Requests().at(1).target,
            "/v1.41/containers/c1/logs?stderr=1&stdout=1&tail=all");
  EXPECT_EQ(ErrorText(client_->ContainerLogs(ctx_, "cut", 0, false, 0, &lines)),
            "the daemon's log stream ends inside a frame");
  // For logs a 404 is reported as a daemon error, unlike removal, which swallows it.
  EXPECT_EQ(ErrorText(client_->ContainerLogs(ctx_, "gone", 0, false, 0, &lines)),
            "Error response from daemon: No such container: gone");
}

// 404 counts as removed, while 409 surfaces with the daemon's message; the request carries force=1
// and v=1.
TEST_F(ContainersTest, RemovingAContainerThatIsNotThereSucceeds) {
  daemon_.Route("DELETE", "/v1.41/containers/gone",
                ScriptedResponse::Json(404, R"({"message":"No such container: gone"})"));
  daemon_.Route("DELETE", "/v1.41/containers/busy",
                ScriptedResponse::Json(409, R"({"message":"removal in progress"})"));
  EXPECT_EQ(ErrorText(client_->ContainerRemove(ctx_, "gone")), "");
  EXPECT_EQ(daemon_.Requests().at(0).target, "/v1.41/containers/gone?force=1&v=1");
  EXPECT_EQ(ErrorText(client_->ContainerRemove(ctx_, "busy")),
            "Error response from daemon: removal in progress");
}

}  // namespace
}  // namespace zeph::docker
