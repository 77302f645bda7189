// login and logout run as processes with a temporary HOME against a recording server.
#include <gtest/gtest.h>

#include <regex>

#include "creds/store.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/scoped_env.h"

namespace zeph {
namespace {

using testing::ProcessResult;
using testing::RecordingServer;
using testing::ScriptedResponse;

// The intro is expected whenever neither key comes from an option and there are not exactly two
// positional words. The cases with zero, one and three words all print it.
const std::string kIntro =
    "Login with your access key and secret key to proceed with app.\n"
    "If you don't have the required credentials, navigate to " ZEPHCTL_CONSOLE_KEYS_URL
    " to create one.\n";

// One diagnostic line: local date and time, a blank, the text.
void expectDiagLine(const std::string& err, const std::string& text) {
  // The prefix is 20 characters long: a 19-character date and time plus a blank.
  static const std::regex prefix(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  EXPECT_TRUE(std::regex_search(err, prefix)) << err;
  // When err is 20 characters or shorter, the whole of it is compared, so the failure shows the
  // text instead of substr throwing.
  EXPECT_EQ(err.size() > 20 ? err.substr(20) : err, text + "\n");
}

class LoginTest : public ::testing::Test {
 protected:
  // HOME is also set in the test process itself, and the store key variable is unset there. This
  // lets Stored(), which loads the key file in this process, read the same file the child wrote
  // under the same key setting.
  void SetUp() override {
    env_.Set("HOME", home_.Path());
    env_.Unset(creds::kStoreKeyEnv);
  }
  // A nullopt value removes the variable from the child's environment.
  testing::EnvChanges Env() const {
    return {{"HOME", home_.Path()},
            {"ZEPHCTL_SERVER_HOST", server_.BaseUrl()},
            {creds::kStoreKeyEnv, std::nullopt}};
  }
  std::vector<std::string> Argv(std::vector<std::string> args) const {
    args.insert(args.begin(), ZEPHCTL_BIN);
    return args;
  }
  ProcessResult Run(std::vector<std::string> args,
                    const std::optional<std::string>& input = std::nullopt) {
    // With no input the child reads end of input at once, which ClosedInputFailsAtTheAccessKey
    // relies on.
    return testing::runProcess(Argv(std::move(args)), Env(), input);
  }
  // Login proves its keys with a GET of /v1/regions. A 200 answer on that route makes any pair
  // accepted.
  void AcceptKeys() { server_.Route("GET", "/v1/regions", ScriptedResponse::Json(200, "[]")); }
  // The stored pair as "ak|sk", or the load error.
  std::string Stored() const {
    std::string ak, sk;
    // An Error that tests true means the load failed, and its text becomes the result.
    if (Error err = creds::LoadDigestAuth("zephctl", &ak, &sk)) return "error: " + err->Text();
    return ak + "|" + sk;
  }

  testing::TempDir home_;
  testing::ScopedEnv env_;
  RecordingServer server_;
};

TEST_F(LoginTest, OptionsAndPositionalWordsNeedNoPrompt) {
  AcceptKeys();
  struct Case {
    std::vector<std::string> args;
    std::string stored;
  } cases[] = {
      {{"login", "--ak", " ak1\t", "-p", " sk1 "}, "ak1|sk1"},       // options are trimmed
      {{"login", " ak2 ", " sk2 "}, " ak2 | sk2 "},                  // positional words are not
      {{"login", "-u", "ak3", "--sk", "sk3", "x", "y"}, "ak3|sk3"},  // options win
  };
  for (const auto& c : cases) {
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "login success\n");
    EXPECT_EQ(r.err, "");
    // Each login overwrites the pair saved by the one before it.
    EXPECT_EQ(Stored(), c.stored);
  }
  // Each login proved its keys with one signed request carrying a 16-character request id.
  auto requests = server_.Requests();
  // Three runs with one request each; the server answered all of them through the route set by
  // AcceptKeys.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& req : requests) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.Header("X-Reqid").size(), 16u);
    EXPECT_TRUE(req.HasHeader("Authorization"));
  }
}

// Typed lines are trimmed, including the '\r' of a CRLF ending: " typed sk\r\n" is stored as
// "typed sk". Only the key that no option supplied is prompted for.
TEST_F(LoginTest, PromptsForWhatIsMissing) {
  AcceptKeys();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string stored;
  } cases[] = {
      {"only --sk",
       {"login", "--sk", "s"},
       "  typed ak \n",
       "Access key: \nlogin success\n",
       "typed ak|s"},
      {"only --ak",
       {"login", "--ak", "a"},
       " typed sk\r\n",
       "Secret key: \nlogin success\n",
       "a|typed sk"},
      {"no words",
       {"login"},
       "a1\nb1\n",
       kIntro + "Access key: \nSecret key: \nlogin success\n",
       "a1|b1"},
      {"one word",
       {"login", "w"},
       "a2\n b2 \n",
       kIntro + "Access key: \nSecret key: \nlogin success\n",
       "a2|b2"},
      {"three words",
       {"login", "w", "x", "y"},
       "a3\nb3\n",
       kIntro + "Access key: \nSecret key: \nlogin success\n",
       "a3|b3"},
  };
  for (const auto& c : cases) {
    ProcessResult r = Run(c.args, c.input);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(Stored(), c.stored) << c.name;
  }
}

TEST_F(LoginTest, ClosedInputFailsAtTheAccessKey) {
  // With closed input, the intro and the access-key prompt are printed before the read fails with
  // status 1. The messages say email and password as they stand.
  ProcessResult r = Run({"login"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kIntro + "Access key: \n");
  expectDiagLine(r.err, "Failed to read email from command-line.");

  // A line without a line break counts as a failed read at the secret prompt.
  r = Run({"login", "--ak", "a"}, "no line break");
  EXPECT_EQ(r.status, 1);
  expectDiagLine(r.err, "Failed to read password from command-line.");
  EXPECT_EQ(server_.Requests().size(), 0u);
  // Neither failure sent a request or created the key file, so loading it reports the missing path
  // under HOME.
  EXPECT_EQ(Stored(), "error: open " + home_.Path() +
                          "/.zephctl/.digestauth: no such file or "
                          "directory");
}

TEST_F(LoginTest, RefusedKeysReportTheRequestIdAndStayStored) {
  // The 401 answer makes the client report "Invalid ak sk" with the id of its own request.
  server_.Enqueue(ScriptedResponse::Json(401, R"({"error":"bad token"})"));
  ProcessResult r = Run({"login", "-u", "bad", "-p", "keys"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(server_.Requests().size(), 1u);
  std::string id = server_.Last().Header("X-Reqid");
  ASSERT_EQ(id.size(), 16u);
  expectDiagLine(r.err, "Invalid ak sk (Request ID: " + id + ")");
  // The pair is saved before it is checked, so the refused keys stay stored until the next login
  // overwrites them.
  EXPECT_EQ(Stored(), "bad|keys");

  AcceptKeys();
  r = Run({"login", "-u", "good", "-p", "keys"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Stored(), "good|keys");
}

TEST_F(LoginTest, HostsConfigFileChoosesTheEndpoint) {
  AcceptKeys();
  // The file's application_controller value points at the recording server, and its other key is
  // not used by these checks.
  std::string hosts = home_.Path() + "/hosts.json";
  FILE* f = std::fopen(hosts.c_str(), "w");
  std::fprintf(f, R"({"application_controller":"%s","other":1})", server_.BaseUrl().c_str());
  std::fclose(f);
  auto env = Env();
  env["ZEPHCTL_SERVER_HOST"] = "http://127.0.0.1:1";  // nothing listens there
  ProcessResult r =
      testing::runProcess(Argv({"login", "-u", "a", "-p", "b", "--hosts_config", hosts}), env);
  EXPECT_EQ(r.status, 0) << r.err;
  // Exactly one request reached the recording server, so the endpoint came from the file and not
  // from ZEPHCTL_SERVER_HOST.
  EXPECT_EQ(server_.Requests().size(), 1u);

  // A missing file stops the command with status 2, after the keys were saved.
  std::string missing = home_.Path() + "/missing.json";
  r = Run({"login", "-u", "c", "-p", "d", "--hosts_config", missing});
  EXPECT_EQ(r.status, 2);
  expectDiagLine(r.err,
                 "Read hostsConfigFile error: open " + missing + ": no such file or directory");
  // The failed run still replaced the earlier pair a|b.
  EXPECT_EQ(Stored(), "c|d");
}

TEST_F(LoginTest, LogoutTwice) {
  AcceptKeys();
  ASSERT_EQ(Run({"login", "a", "b"}).status, 0);
  ProcessResult r = Run({"logout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  // The second logout finds no key file. It prints the removal error on standard output and
  // "haven't logged in yet" as a diagnostic, with status 1.
  r = Run({"logout"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "remove " + home_.Path() + "/.zephctl/.digestauth: no such file or directory\n");
  expectDiagLine(r.err, "haven't logged in yet");
}

TEST_F(LoginTest, TerminalPromptsDoNotEchoTheSecret) {
  AcceptKeys();
  // The child runs on a pseudo-terminal, so the prompts see a terminal and turn echo on or off.
  testing::PtyProcess p(Argv({"login"}), Env());
  std::string shown = p.ReadUntil("Access key: ");
  EXPECT_NE(shown.find("Login with your access key"), std::string::npos) << shown;
  // The typed access key is echoed back, and it is stored trimmed as "my-ak".
  p.Type(" my-ak \n");
  shown = p.ReadUntil("Secret key: ");
  EXPECT_NE(shown.find("my-ak"), std::string::npos) << "the access key is echoed: " << shown;
  // Typing waits until echo is off, so the terminal cannot echo the secret before the program has
  // hidden it.
  p.WaitEchoOff();
  // 0x7f erases the 'X' and '\r' ends the line, so the stored secret is "s3cret".
  p.Type("s3cX\x7fret\r");
  ProcessResult r = p.Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("login success"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("s3c"), std::string::npos) << "the secret key is echoed: " << r.out;
  EXPECT_EQ(Stored(), "my-ak|s3cret");
}

TEST_F(LoginTest, CtrlCAtTheSecretPromptFails) {
  testing::PtyProcess p(Argv({"login", "--ak", "a"}), Env());
  p.ReadUntil("Secret key: ");
  p.WaitEchoOff();
  // 0x03 at the hidden prompt ends the read as a failure, so no request is made.
  p.Type("abc\x03");
  ProcessResult r = p.Finish();
  EXPECT_EQ(r.status, 1);
  expectDiagLine(r.err, "Failed to read password from command-line.");
  EXPECT_EQ(server_.Requests().size(), 0u);
}

}  // namespace
}  // namespace zeph
