// zephd with its real image registry (docker-registry): image tokens, the registry's token
// flow, supervision of the registry, and zephd without it.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/base64.h"
#include "support/zephd_fixture.h"

namespace zeph::testing {
namespace {

// Checks only this fixed path. SetUp skips every test of the fixture when it is not executable, so
// these tests pass without running on hosts that lack it.
bool haveRegistry() { return ::access("/usr/bin/docker-registry", X_OK) == 0; }

// Builds the raw text of a one-shot GET. Connection: close makes the server end the connection
// after its reply. An Authorization header is added only for a non-empty argument, so the default
// sends no credentials at all.
std::string get(const std::string& target, const std::string& host,
                const std::string& authorization = "") {
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
  if (!authorization.empty()) req += "Authorization: " + authorization + "\r\n";
  return req + "\r\n";
}

// Waits (up to ten seconds) until something accepts connections on 127.0.0.1:PORT of `address`.
bool listening(const std::string& address) {
  int port = std::atoi(address.substr(address.rfind(':') + 1).c_str());
  // 200 tries with a 50 ms pause between them make the ten seconds.
  for (int i = 0; i < 200; ++i) {
    // A new socket on each try, because a socket whose connect failed is closed rather than
    // reused.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Returns the middle, claims part of a JWT, between its first and last dot. base64url's '-' and
// '_' are mapped back to '+' and '/', and '=' is padded to a multiple of four, e.g. a 22-character
// part gets two. A part that fails to decode gives "", which makes the callers'
// nlohmann::json::parse throw.
std::string claimsOf(const std::string& jwt) {
  size_t a = jwt.find('.'), b = jwt.rfind('.');
  std::string s = jwt.substr(a + 1, b - a - 1);
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (s.size() % 4) s += '=';
  return Base64Decode(s).value_or("");
}

// The member z is built when the fixture object is constructed, before SetUp runs. So a zephd is
// started even for a test that is then skipped.
class ZephdRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveRegistry()) GTEST_SKIP() << "docker-registry is not installed";
  }

  // The image token answer for `name` and `scope`.
  nlohmann::json Token(ZephdFixture& z, const ZephdAccount& who, const std::string& name,
                       const std::string& scope) {
    // Query values go out as given, so callers percent-encode them themselves ("web%3A1.0" stands
    // for "web:1.0"). Parsing without exceptions turns a body that is not JSON into a discarded
    // value rather than aborting the test.
    HttpReply r = z.Send(who, "GET", "/v1/images/token?image_name=" + name + "&scope=" + scope);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.headers["cache-control"], "no-store");
    return nlohmann::json::parse(r.body, nullptr, false);
  }

  // Asks zephd's token endpoint, as the Docker daemon does, for `scope`.
  HttpReply RegistryToken(ZephdFixture& z, const std::string& user, const std::string& token,
                          const std::string& scope) {
    // The user name chooses the kind of token and the image token is the password, sent as Basic
    // credentials. service must equal the one the registry names in its challenge.
    return z.SendRaw(get("/registry/token?account=" + user +
                             "&scope=" + scope + "&service=zephd-registry",
                         z.HostPort(),
                         "Basic " + Base64Encode(user + ":" + token)));
  }

  // One GET to the registry at `address`.
  HttpReply Registry(const std::string& address, const std::string& target,
                     const std::string& bearer = "") {
    // Goes straight to the registry, not through zephd. A Bearer header is sent only when a token
    // is given.
    return SendRawTo("http://" + address,
                     get(target, address, bearer.empty() ? "" : "Bearer " + bearer));
  }

  ZephdFixture z;
};

// Pushing "web:1.0" as tester yields tester/web:1.0 on the registry address. "team/web" with no
// tag gets ":latest", and the two answers carry different tokens.
TEST_F(ZephdRegistry, TokenAnswerNamesTheAccountsRepositoryAndRefusesBadNames) {
  auto push = Token(z, z.Account(), "web%3A1.0", "push");
  std::string address = push["registry_address"];
  EXPECT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
  EXPECT_EQ(push["image_name"], address + "/tester/web:1.0");
  EXPECT_GE(push["token"].get<std::string>().size(), 40u);
  auto pull = Token(z, z.Account(), "team%2Fweb", "pull");
  EXPECT_EQ(pull["image_name"], address + "/tester/team/web:latest");
  EXPECT_NE(pull["token"], push["token"]);

  // Each query is sent signed and must get 400 with exactly this desc text, so any change to
  // zephd's wording fails here. The last name has 201 characters, one more than the 200 allowed.
  struct Case {
    std::string query, message;
  } cases[] = {
      {"image_name=&scope=push", "The image name cannot be empty"},
      {"image_name=Web&scope=push", "Invalid component of image name: Web."},
      {"image_name=web%3A&scope=pull", "Invalid tag: ."},
      {"image_name=a%2F%2Fb&scope=pull", "Invalid component of image name: ."},
      {"image_name=web&scope=PUSH", "'scope' MUST be one of 'push', 'pull'"},
      {"image_name=" + std::string(201, 'a') + "&scope=push",
       "The image name must be less the 200 characters"},
  };
  for (const auto& c : cases) {
    HttpReply r = z.Send("GET", "/v1/images/token?" + c.query);
    EXPECT_EQ(r.status, 400) << c.query;
    EXPECT_EQ(nlohmann::json::parse(r.body, nullptr, false)["desc"], c.message) << c.query;
  }
  // The signed routes stay signed.
  EXPECT_EQ(z.SendRaw(get("/v1/images/token?image_name=web&scope=push", z.HostPort())).status,
            401);
}

TEST_F(ZephdRegistry, RegistryAcceptsTheSignedTokensForTheirRepositoryOnly) {
  auto push = Token(z, z.Account(), "web", "push");
  std::string address = push["registry_address"];
  std::string token = push["token"];
  // A second account, whose image names are prefixed with "bob/" rather than "tester/".
  ZephdAccount bob = z.AddAccount("bob");
  auto bob_pull = Token(z, bob, "web", "pull");
  EXPECT_EQ(bob_pull["image_name"], address + "/bob/web:latest");

  // The registry sends clients to zephd for tokens.
  ASSERT_TRUE(listening(address));
  // Unauthenticated, the registry answers 401 with a challenge whose realm is zephd's own
  // /registry/token.
  HttpReply challenge = Registry(address, "/v2/");
  ASSERT_EQ(challenge.status, 401);
  EXPECT_EQ(challenge.headers["www-authenticate"],
            "Bearer realm=\"" + z.Url() + "/registry/token\",service=\"zephd-registry\"");

  // The scope decodes to "repository:tester/web:push,pull". __MIRVOCTL__ is the user name that
  // goes with a push token.
  HttpReply answer = RegistryToken(z, "__MIRVOCTL__", token, "repository%3Atester%2Fweb%3Apush%2Cpull");
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto body = nlohmann::json::parse(answer.body);
  std::string jwt = body["token"];
  EXPECT_EQ(body["access_token"], jwt);
  // The lifetime must lie between 1 and 300 seconds.
  EXPECT_GT(body["expires_in"].get<int>(), 0);
  EXPECT_LE(body["expires_in"].get<int>(), 300);
  auto claims = nlohmann::json::parse(claimsOf(jwt));
  EXPECT_EQ(claims["access"][0]["name"], "tester/web");
  EXPECT_EQ(claims["access"][0]["actions"], nlohmann::json::parse(R"(["push","pull"])"));

  // Authorised: the repository is merely empty. Without a token: refused.
  EXPECT_EQ(Registry(address, "/v2/tester/web/tags/list", jwt).status, 404);
  EXPECT_EQ(Registry(address, "/v2/tester/web/tags/list").status, 401);
  EXPECT_EQ(Registry(address, "/v2/", jwt).status, 200);

  // Bob's pull token gives nothing on tester's repository, and pull only on his own.
  std::string bob_token = bob_pull["token"];
  // zephd still answers 200 here, but grants an empty access list, so the registry refuses the
  // JWT.
  answer = RegistryToken(z, "__MIRVOCTL_PULL__", bob_token, "repository%3Atester%2Fweb%3Apull");
  ASSERT_EQ(answer.status, 200);
  std::string bob_jwt = nlohmann::json::parse(answer.body)["token"];
  EXPECT_EQ(nlohmann::json::parse(claimsOf(bob_jwt))["access"], nlohmann::json::array());
  EXPECT_EQ(Registry(address, "/v2/tester/web/tags/list", bob_jwt).status, 401);
  // Asking for push and pull on his own repository, the pull token is granted pull alone.
  answer = RegistryToken(z, "__MIRVOCTL_PULL__", bob_token, "repository%3Abob%2Fweb%3Apush%2Cpull");
  EXPECT_EQ(nlohmann::json::parse(claimsOf(nlohmann::json::parse(answer.body)["token"]))["access"],
            nlohmann::json::parse(R"([{"type":"repository","name":"bob/web","actions":["pull"]}])"));

  // Wrong user name for the token's kind, an unknown token, no credentials: refused.
  EXPECT_EQ(RegistryToken(z, "__MIRVOCTL_PULL__", token, "repository%3Atester%2Fweb%3Apull").status,
            401);
  EXPECT_EQ(RegistryToken(z, "__MIRVOCTL__", token + "x", "repository%3Atester%2Fweb%3Apull").status,
            401);
  EXPECT_EQ(z.SendRaw(get("/registry/token?scope=x", z.HostPort())).status, 401);

  // No secret reaches zephd's log.
  std::string log = z.Log();
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find(bob_token), std::string::npos);
  // Only the first 40 characters of the JWT are searched for.
  EXPECT_EQ(log.find(jwt.substr(0, 40)), std::string::npos);
}

// The pid of the docker-registry whose configuration lies under `data`.
pid_t registryPid(const std::string& data) {
  // Scans every /proc entry. cmdline holds the arguments separated by NUL bytes, so one find spans
  // them all. A match is a program name starting with docker-registry plus this data folder's
  // config path. When several match, the last one read wins; -1 means none, or /proc could not be
  // opened.
  DIR* proc = ::opendir("/proc");
  pid_t found = -1;
  // With no directory handle the condition is null at once and the loop never runs.
  while (dirent* e = proc ? ::readdir(proc) : nullptr) {
    std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.find("docker-registry") == 0 && cmd.find(data + "/registry/config.yml") !=
                                                std::string::npos) {
      found = std::atoi(e->d_name);
    }
  }
  if (proc) ::closedir(proc);
  return found;
}

TEST_F(ZephdRegistry, ARegistryThatDiesIsStartedAgainOnItsPortAndStopsWithZephd) {
  std::string address = Token(z, z.Account(), "web", "pull")["registry_address"];
  pid_t first = -1;
  // Up to 100 polls of 50 ms, about five seconds, for the registry process to appear.
  for (int i = 0; i < 100 && first < 0; ++i) {
    first = registryPid(z.DataDir());
    if (first < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);
  pid_t now = -1;
  // Waits up to ten seconds for a registry pid that differs from the killed one.
  for (int i = 0; i < 200 && (now < 0 || now == first); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = registryPid(z.DataDir());
  }
  ASSERT_GT(now, 0);
  ASSERT_NE(now, first);
  // The restarted registry must listen on the same address the token answer named, and still
  // challenge clients.
  ASSERT_TRUE(listening(address));
  EXPECT_EQ(Registry(address, "/v2/").status, 401) << z.Log();
  EXPECT_NE(z.Log().find("the image registry ended"), std::string::npos);

  pid_t second = registryPid(z.DataDir());
  // After zephd stops, no registry for this data folder is left, and signal 0 to the last pid
  // fails.
  EXPECT_EQ(z.Stop(), 0);
  EXPECT_EQ(registryPid(z.DataDir()), -1);
  EXPECT_NE(::kill(second, 0), 0);
}

TEST(ZephdWithoutRegistry, SaysSoOnceAndAnswersImageRoutesWithAClearError) {
  ScopedEnv env;
  // Set before the fixture exists, so zephd finds no docker-registry on its PATH.
  env.Set("PATH", "/nonexistent");
  ZephdFixture z;
  std::string log = z.Log();
  EXPECT_NE(log.find("zephd: docker-registry is not installed"), std::string::npos) << log;
  // Both image routes answer 503 with the reason, while the unrelated regions route still answers
  // 200.
  for (const char* target : {"/v1/images", "/v1/images/token?image_name=web&scope=push"}) {
    HttpReply r = z.Send("GET", target);
    EXPECT_EQ(r.status, 503) << target;
    EXPECT_NE(r.body.find("docker-registry is not installed"), std::string::npos) << r.body;
  }
  EXPECT_EQ(z.Send("GET", "/v1/regions").status, 200);
}

}  // namespace
}  // namespace zeph::testing
