// push and pull run as processes against a recording controller and a fake Docker daemon on a
// Unix socket: the order of the steps, the wire forms, the texts, and interrupts.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <regex>
#include <thread>

#include "base/base64.h"
#include "creds/store.h"
#include "support/failure_line.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/scoped_env.h"

namespace {

using zeph::testing::ProcessResult;
using zeph::testing::RecordedRequest;
using zeph::testing::RecordingServer;
using zeph::testing::ScriptedResponse;

// The controller's token answer: the registry reference to use, the registry address and the
// token, which Run checks never reaches the output.
const char* const kToken =
    R"({"image_name":"127.0.0.1:5000/team/web:1.0","registry_address":"127.0.0.1:5000",)"
    R"("token":"s3cr3t-t0ken"})";
// Two newline-separated JSON messages the fake daemon returns for push and pull: a status line and
// a progress entry for layer a1.
const char* const kStream =
    R"({"status":"The push refers to repository [127.0.0.1:5000/team/web]"})"
    "\n"
    R"({"status":"Pushed","progressDetail":{},"id":"a1"})"
    "\n";
// How the command prints kStream: the status line as is, then the a1 line drawn in place with
// terminal cursor escapes; both success tests require the output to start with it.
const char* const kRendered =
    "The push refers to repository [127.0.0.1:5000/team/web]\n"
    "\n\x1b[1A\x1b[2K\ra1: Pushed \r\x1b[1B";

class ImageTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME points at a fresh folder, and the store key variable is removed from the test's own
    // environment, before the pair is saved for the commands to find.
    env_.Set("HOME", home_.Path());
    env_.Unset(zeph::creds::kStoreKeyEnv);
    // An empty ErrorText means the save succeeded.
    ASSERT_EQ(zeph::ErrorText(zeph::creds::SaveDigestAuth("ak", "sk", "zephctl")), "");
    // These routes serve the happy path: token, daemon version 24.0.7, one matching image
    // sha256:abc, tag, push, create for pull and removal of the pushed tag; looping tests call
    // SetUp again to restore them.
    controller_.Route("GET", "/v1/images/token", ScriptedResponse::Json(200, kToken));
    daemon_.Route("GET", "/v1.20/version", ScriptedResponse::Json(200, R"({"Version":"24.0.7"})"));
    daemon_.Route("GET", "/v1.20/images/json",
                  ScriptedResponse::Json(200, R"([{"Id":"sha256:abc"}])"));
    daemon_.Route("POST", "/v1.20/images/sha256:abc/tag", ScriptedResponse::Text(201, ""));
    daemon_.Route("POST", "/v1.20/images/127.0.0.1:5000/team/web/push",
                  ScriptedResponse::Json(200, kStream));
    daemon_.Route("POST", "/v1.20/images/create", ScriptedResponse::Json(200, kStream));
    daemon_.Route("DELETE", "/v1.20/images/127.0.0.1:5000/team/web:1.0",
                  ScriptedResponse::Json(200, R"([{"Untagged":"127.0.0.1:5000/team/web:1.0"}])"));
  }

  ProcessResult Run(std::vector<std::string> args, zeph::testing::EnvChanges env = {},
                    const std::function<void(pid_t)>& on_start = nullptr) {
    args.insert(args.begin(), ZEPHCTL_BIN);
    // The Docker variables are unset so their defaults apply, which is why every daemon route uses
    // /v1.20; TZ=UTC0 fixes the zone of printed timestamps.
    zeph::testing::EnvChanges base = {
        {"HOME", home_.Path()},
        {"ZEPHCTL_SERVER_HOST", controller_.BaseUrl()},
        {"DOCKER_HOST", "unix://" + daemon_.SocketPath()},
        {"DOCKER_API_VERSION", std::nullopt},
        {"DOCKER_CERT_PATH", std::nullopt},
        {"DOCKER_OP_TIMEOUT", std::nullopt},
        {"TZ", "UTC0"},
    };
    // Entries in env override the base, including giving a value to a variable the base removes.
    for (const auto& [k, v] : env) base[k] = v;
    ProcessResult r = zeph::testing::runProcess(args, base, std::nullopt, on_start);
    // Every run, passing or failing, checks that the token text is never printed.
    EXPECT_EQ(r.out.find("s3cr3t"), std::string::npos) << "the token is never shown";
    EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << "the token is never shown";
    return r;
  }

  // "METHOD target" of every daemon request.
  std::vector<std::string> DaemonCalls() const {
    std::vector<std::string> out;
    // Targets keep their query strings, so the expected calls spell the queries out.
    for (const auto& r : daemon_.Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  static std::string Failure(const ProcessResult& r) { return zeph::testing::failureText(r); }

  zeph::testing::TempDir home_;
  zeph::testing::ScopedEnv env_;
  RecordingServer controller_;
  // Declared after home_, so home_ is built first and its path is ready for the socket.
  RecordingServer daemon_{home_.Path() + "/docker.sock"};
};

const std::string kVersion = "GET /v1.20/version";
// Repository and tag travel percent-encoded in the query, with %3A for ':' and %2F for '/'.
const std::string kTag =
    "POST /v1.20/images/sha256:abc/tag?repo=127.0.0.1%3A5000%2Fteam%2Fweb&tag=1.0";
const std::string kPush = "POST /v1.20/images/127.0.0.1:5000/team/web/push?tag=1.0";
// Removes the registry tag the push created; noprune=1 asks the daemon not to delete untagged
// parents.
const std::string kRemove = "DELETE /v1.20/images/127.0.0.1:5000/team/web:1.0?noprune=1";

TEST_F(ImageTransferTest, PushTagsPushesShowsProgressAndRemovesTheTag) {
  ProcessResult r = Run({"push", "myteam/web:1.0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The token is requested for web:1.0 without the myteam/ prefix, while the image list filter
  // keeps the full name.
  EXPECT_EQ(controller_.Last().target, "/v1/images/token?image_name=web%3A1.0&scope=push");
  EXPECT_EQ(DaemonCalls(), (std::vector<std::string>{
                               kVersion, "GET /v1.20/images/json?filter=myteam%2Fweb%3A1.0",
                               kTag, kPush, kRemove}));
  // The fourth daemon call is the push, after version, list and tag.
  RecordedRequest push = daemon_.Requests()[3];
  // The registry auth header is base64 JSON that carries the token as its password and the
  // registry address from kToken.
  EXPECT_EQ(zeph::Base64Decode(push.Header("X-Registry-Auth")),
            R"({"auth":"","email":"","password":"s3cr3t-t0ken",)"
            R"("serveraddress":"127.0.0.1:5000","username":"__MIRVOCTL__"})");
  ASSERT_EQ(r.out.rfind(kRendered, 0), 0u) << r.out;
  // The elapsed time varies, so only its form and unit are fixed.
  std::regex done("Push image succeed, total time elapsed [0-9.]+(ms|µs|s), run `" ZEPHCTL_BIN
                  " image` to view the image.\n");
  EXPECT_TRUE(std::regex_match(r.out.substr(strlen(kRendered)), done)) << r.out;
}

TEST_F(ImageTransferTest, PushLooksTheImageUpByNameOrTakesAnId) {
  // The two id-like arguments are tagged under their own text, so they need tag routes of their
  // own.
  daemon_.Route("POST", "/v1.20/images/0123456789ab/tag", ScriptedResponse::Text(201, ""));
  daemon_.Route("POST", "/v1.20/images/abcdefghijkl/tag", ScriptedResponse::Text(201, ""));
  struct Case {
    const char* arg;
    const char* token_name;  // as sent to the controller
    const char* filter;
    const char* tagged;  // the image the tag request names
  } cases[] = {
      {"web", "web", "web%3Alatest", "sha256:abc"},
      {"localhost:5000/web", "web", "localhost%3A5000%2Fweb", "sha256:abc"},
      {"0123456789ab", "0123456789ab", "0123456789ab%3Alatest", "0123456789ab"},
      {"abcdefghijkl", "abcdefghijkl", "abcdefghijkl%3Alatest", "abcdefghijkl"},
      {"team/", "", "team%2F%3Alatest", "sha256:abc"},
  };
  // In these cases an untagged name gets :latest in the filter, a name with a host and port gets
  // no tag, and the token name is what follows the last slash, which is empty for team/.
  for (const auto& c : cases) {
    size_t before = daemon_.Requests().size();
    ProcessResult r = Run({"push", c.arg});
    EXPECT_EQ(r.status, 0) << c.arg << r.err;
    EXPECT_EQ(controller_.Last().target,
              std::string("/v1/images/token?image_name=") + c.token_name + "&scope=push");
    auto calls = DaemonCalls();
    // Each push makes five calls: version, list, tag, push and tag removal.
    ASSERT_EQ(calls.size(), before + 5) << c.arg;
    EXPECT_EQ(calls[before + 1], std::string("GET /v1.20/images/json?filter=") + c.filter);
    // "POST /v1.20/images/" is 19 characters, so for sha256:abc the first 29 characters are
    // compared, naming the tagged image without its query.
    EXPECT_EQ(calls[before + 2].substr(0, 19 + strlen(c.tagged)),
              std::string("POST /v1.20/images/") + c.tagged)
        << c.arg;
  }
  // An id is used as typed whatever the list holds.
  daemon_.Route("GET", "/v1.20/images/json",
                ScriptedResponse::Json(200, R"([{"Id":"sha256:1"},{"Id":"sha256:2"}])"));
  // Two listed images fail a name lookup, as the two-images case shows, but an id is pushed
  // regardless.
  EXPECT_EQ(Run({"push", "0123456789ab"}).status, 0);
}

TEST_F(ImageTransferTest, PushFailures) {
  struct Case {
    const char* name;
    std::function<void()> script;
    zeph::testing::EnvChanges env;
    std::string failure;     // after the date and time
    bool tag_removed;        // a DELETE was sent
  } cases[] = {
      {"no such image",
       [&] { daemon_.Route("GET", "/v1.20/images/json", ScriptedResponse::Json(200, "[]")); },
       {},
       "Invalid docker image name \"team/web:latest\" , run `docker images` to find one\n",
       false},
      {"two images",
       [&] {
         daemon_.Route("GET", "/v1.20/images/json",
                       ScriptedResponse::Json(200, R"([{"Id":"a"},{"Id":"b"}])"));
       },
       {},
       "More than one docker images matched, please specify the docker image name with tag, "
       "for example 'ubuntu:14.04'\n",
       false},
      {"daemon too old",
       [&] {
         daemon_.Route("GET", "/v1.20/version", ScriptedResponse::Json(200, R"({"Version":"1.11.2"})"));
       },
       {},
       "Docker version 1.11.2 not supported, please upgrade to at least 1.12\n",
       false},
      {"daemon unreachable", [] {}, {{"DOCKER_HOST", "unix:///nonexistent/docker.sock"}},
       "Cannot connect to the Docker daemon. Is the docker daemon running on this host?\n", false},
      {"host without scheme", [] {}, {{"DOCKER_HOST", "localhost:2375"}},
       "dockerclient.NewClient error: \"unable to parse docker host `localhost:2375`\"\n", false},
      {"the stream reports an error",
       [&] {
         daemon_.Route("POST", "/v1.20/images/127.0.0.1:5000/team/web/push",
                       ScriptedResponse::Json(200, R"({"errorDetail":{"code":401}})"));
       },
       {},
       "Image push error: authentication is required\n",
       true},
      {"the push request fails",
       [&] {
         daemon_.Route("POST", "/v1.20/images/127.0.0.1:5000/team/web/push",
                       ScriptedResponse::Text(500, "no space"));
       },
       {},
       "Error Error response from daemon: no space: Error response from daemon: no space "
       "(Request ID: ",
       true},
  };
  for (auto& c : cases) {
    // SetUp restores the default routes and saves the keys again before each case's script changes
    // one route.
    SetUp();
    c.script();
    size_t before = daemon_.Requests().size();
    ProcessResult r = Run({"push", "team/web"}, c.env);
    std::string failure = Failure(r);
    // Only a prefix is compared, since the last case ends in a request id that changes from run to
    // run.
    EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << c.name;
    EXPECT_EQ(r.out.find("succeed"), std::string::npos) << c.name;
    auto calls = DaemonCalls();
    // The size check stops a DELETE from an earlier case from counting; with DOCKER_HOST pointing
    // elsewhere this daemon sees no new call at all.
    bool removed = calls.size() > before && calls.back() == kRemove;
    EXPECT_EQ(removed, c.tag_removed) << c.name;
    // Puts the default version answer back after each case.
    daemon_.Route("GET", "/v1.20/version", ScriptedResponse::Json(200, R"({"Version":"24.0.7"})"));
  }
}

TEST_F(ImageTransferTest, FailedTagRemovalWarnsButKeepsTheResult) {
  daemon_.Route("DELETE", "/v1.20/images/127.0.0.1:5000/team/web:1.0",
                ScriptedResponse::Text(409, "image is in use"));
  ProcessResult r = Run({"push", "team/web:1.0"});
  // A failed tag removal still ends with status 0 and the success line; only a warning with the
  // date and time prefix goes to stderr.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Push image succeed"), std::string::npos);
  std::regex warning(
      R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d The tagged docker image deleted failed. You could )"
      R"(delete the image by ` docker rmi 127\.0\.0\.1:5000/team/web:1\.0 ` \n$)");
  EXPECT_TRUE(std::regex_match(r.err, warning)) << r.err;
}

TEST_F(ImageTransferTest, MissingNameGivesTheMessageAndHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"push"}, "Missing docker image name, run `docker images` to find one."},
      {{"push", "a", "b"}, "Missing docker image name, run `docker images` to find one."},
      {{"pull"}, "Missing docker image name, run `tarnctl image` to find one."},
      {{"pull", "a", "b"}, "Missing docker image name, run `tarnctl image` to find one."},
  };
  for (const auto& c : cases) {
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    // The message, a blank line and then the usage text all go to stdout, with status 0.
    EXPECT_EQ(r.out.rfind(c.message + "\n\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
  }
  // Argument errors stop the command before either server is contacted.
  EXPECT_TRUE(daemon_.Requests().empty());
  EXPECT_TRUE(controller_.Requests().empty());
}

// Sends `sig` to the command once the daemon has received `requests` requests and the command
// has had a moment to start reading the answer.
std::function<void(pid_t)> signalAfter(RecordingServer& daemon, size_t requests, int sig,
                                       std::thread* sender) {
  // The callback gets the child's pid and starts the signalling thread; the daemon is captured by
  // reference, so the caller must join the thread through sender while the server still exists.
  return [&daemon, requests, sig, sender](pid_t pid) {
    *sender = std::thread([&daemon, requests, sig, pid] {
      daemon.WaitForRequests(requests);
      // The pause gives the command time to start reading the answer before the signal lands.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      kill(pid, sig);
    });
  };
}

TEST_F(ImageTransferTest, InterruptDuringPushFailsAndStillRemovesTheTag) {
  for (int sig : {SIGINT, SIGTERM}) {
    // SetUp resets the routes so each signal starts from the same state.
    SetUp();
    ScriptedResponse stalled = ScriptedResponse::Json(200, kStream);
    stalled.hold_at = 20;  // the daemon stops in the middle of its first message
    daemon_.Route("POST", "/v1.20/images/127.0.0.1:5000/team/web/push", stalled);
    size_t before = daemon_.Requests().size();
    std::thread sender;
    // before + 4 is reached when the push arrives, after version, list and tag.
    ProcessResult r = Run({"push", "team/web:1.0"}, {}, signalAfter(daemon_, before + 4, sig, &sender));
    sender.join();
    // SIGINT and SIGTERM both cancel the push with the same message.
    EXPECT_EQ(Failure(r), "Image push error: context canceled\n") << sig;
    auto calls = DaemonCalls();
    EXPECT_EQ(calls.back(), kRemove) << "the tag is removed after the interrupt";
    EXPECT_EQ(r.err.find("deleted failed"), std::string::npos);
  }
  // Frees the stalled response so the server can stop.
  daemon_.Release();
}

TEST_F(ImageTransferTest, InterruptBeforeTheDaemonAnswers) {
  ScriptedResponse held = ScriptedResponse::Json(200, R"({"status":"x"})");
  held.hold = true;
  daemon_.Route("POST", "/v1.20/images/create", held);
  std::thread sender;
  // The second request is the held create, after version.
  ProcessResult r = Run({"pull", "web:1.0"}, {}, signalAfter(daemon_, 2, SIGINT, &sender));
  sender.join();
  EXPECT_EQ(Failure(r), "An error occurred trying to connect: context canceled\n");
  daemon_.Release();
}

TEST_F(ImageTransferTest, PullPullsTheReferenceTheControllerNames) {
  ProcessResult r = Run({"pull", "other/path/web:1.0"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The token is requested for web:1.0 with scope pull, the typed path other/path/ dropped.
  EXPECT_EQ(controller_.Last().target, "/v1/images/token?image_name=web%3A1.0&scope=pull");
  // Pull sends only version and create, with no tag or removal, and pulls the reference from the
  // controller's answer.
  EXPECT_EQ(DaemonCalls(),
            (std::vector<std::string>{
                kVersion, "POST /v1.20/images/create?fromImage=127.0.0.1%3A5000%2Fteam%2Fweb&tag=1.0"}));
  EXPECT_EQ(zeph::Base64Decode(daemon_.Last().Header("X-Registry-Auth")),
            R"({"auth":"","email":"","password":"s3cr3t-t0ken",)"
            R"("serveraddress":"127.0.0.1:5000","username":"__MIRVOCTL_PULL__"})");
  ASSERT_EQ(r.out.rfind(kRendered, 0), 0u) << r.out;
  std::regex done("Pull image `127\\.0\\.0\\.1:5000/team/web:1\\.0` succeed, total time elapsed "
                  "[0-9.]+(ms|µs|s), run `docker image` to view the image.\n");
  EXPECT_TRUE(std::regex_match(r.out.substr(strlen(kRendered)), done)) << r.out;
}

TEST_F(ImageTransferTest, PullFailures) {
  // A plain-text daemon error is shown as sent, without the request-id wrapping a failed push
  // request gets.
  daemon_.Route("POST", "/v1.20/images/create", ScriptedResponse::Text(404, "manifest unknown\n"));
  EXPECT_EQ(Failure(Run({"pull", "web"})), "Error response from daemon: manifest unknown\n")
      << "not wrapped with the request id";

  daemon_.Route("POST", "/v1.20/images/create",
                ScriptedResponse::Json(200, R"({"errorDetail":{"code":401,"message":"x"}})"));
  // A stream error with code 401 is reported with the authentication text rather than the stream's
  // own message.
  EXPECT_EQ(Failure(Run({"pull", "web"})), "Image pull error: authentication is required\n");

  // A daemon that no longer speaks the default version is spoken to in its minimum one.
  daemon_.Route("GET", "/v1.20/version",
                ScriptedResponse::Json(400, R"({"message":"client version 1.20 is too old. )"
                                            R"(Minimum supported API version is 1.24"})"));
  // After the 400 names 1.24 as the minimum, these routes let the command read /version without a
  // version prefix and redo the pull under /v1.24.
  daemon_.Route("GET", "/version", ScriptedResponse::Json(200, R"({"MinAPIVersion":"1.24"})"));
  daemon_.Route("GET", "/v1.24/version", ScriptedResponse::Json(200, R"({"Version":"27.0.1"})"));
  daemon_.Route("POST", "/v1.24/images/create", ScriptedResponse::Json(200, kStream));
  ProcessResult r = Run({"pull", "web"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(daemon_.Last().Path(), "/v1.24/images/create");
  // With DOCKER_API_VERSION set, the refusal is the answer.
  EXPECT_EQ(Failure(Run({"pull", "web"}, {{"DOCKER_API_VERSION", "1.20"}})).substr(0, 28),
            "Error response from daemon: ");
}

TEST_F(ImageTransferTest, SilentDaemonHitsTheShortCallLimit) {
  ScriptedResponse held = ScriptedResponse::Json(200, R"({"Version":"24.0.7"})");
  held.hold = true;
  daemon_.Route("GET", "/v1.20/version", held);
  // DOCKER_OP_TIMEOUT bounds the held version call, and the timeout is reported as the same
  // connection failure as an unreachable daemon.
  ProcessResult r = Run({"pull", "web"}, {{"DOCKER_OP_TIMEOUT", "1"}});
  EXPECT_EQ(Failure(r),
            "Cannot connect to the Docker daemon. Is the docker daemon running on this host?\n");
  // Frees the held version response so the server can stop.
  daemon_.Release();
}

}  // namespace
