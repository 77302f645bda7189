// The request trace: what it shows of an exchange and what it never shows.
#include "api/trace.h"

#include <gtest/gtest.h>

#include "api/client.h"
#include "support/recording_server.h"

namespace zeph::api {
namespace {

using testing::RecordingServer;
using testing::ScriptedResponse;

TEST(TraceTest, SummaryLineAndHeadersWithCredentialsRedacted) {
  TraceHeaders sent = {{"Authorization", "Vorta AK123:c2lnbmF0dXJl"},
                       {"X-Registry-Auth", "eyJwYXNzd29yZCI6InMifQ=="},
                       {"proxy-authorization", "Basic dTpw"},
                       {"X-Reqid", "AAAAAAAAAAAAAAAA"},
                       {"User-Agent", "ua"}};
  TraceHeaders got = {{"Set-Cookie", "session=abc"}, {"Content-Type", "application/json"}};
  TracedExchange x;
  x.method = "GET";
  x.url = "https://api.example.com/v1/regions";
  x.status = 200;
  x.took = std::chrono::microseconds(1500);
  x.reqid = "AAAAAAAAAAAAAAAA";
  x.request_headers = &sent;
  x.answer_headers = &got;
  EXPECT_EQ(
      formatTrace(x),
      "[trace] GET https://api.example.com/v1/regions -> 200 in 1.5ms reqid=AAAAAAAAAAAAAAAA\n"
      "  > Authorization: [redacted]\n"
      "  > X-Registry-Auth: [redacted]\n"
      "  > proxy-authorization: [redacted]\n"
      "  > X-Reqid: AAAAAAAAAAAAAAAA\n"
      "  > User-Agent: ua\n"
      "  < Set-Cookie: [redacted]\n"
      "  < Content-Type: application/json\n");
}

TEST(TraceTest, SecretsInUrlsAndAnswersAreMasked) {
  struct Case {
    const char* name;
    std::string url;
    std::string body;
    std::string shown;  // the trace from the URL on, without the duration
  } cases[] = {
      {"password in the user part", "http://user:pw@host/v1/x?token=t1&a=b", "",
       "http://user:[redacted]@host/v1/x?token=[redacted]&a=b -> 200\n  < body (0 bytes)\n"},
      {"token answer", "http://h/v1/images/token?image_name=a&scope=push",
       R"({"image_name":"a","registry_address":"r","token":"SECRET-TOKEN"})",
       "http://h/v1/images/token?image_name=a&scope=push -> 200\n  < body (64 bytes): "
       R"({"image_name":"a","registry_address":"r","token":"[redacted]"})"
       "\n"},
      {"token answer that is not JSON", "http://h/v1/images/token", "SECRET-TOKEN",
       "http://h/v1/images/token -> 200\n  < body (12 bytes): [redacted]\n"},
      {"nested secrets elsewhere", "http://h/auth",
       R"([{"IdentityToken":"x","n":{"password":"p"}}])",
       "http://h/auth -> 200\n  < body (44 bytes): "
       R"([{"IdentityToken":"[redacted]","n":{"password":"[redacted]"}}])"
       "\n"},
      {"plain text on one line", "http://h/v1/logs", "a\nb\tc\x01",
       "http://h/v1/logs -> 200\n  < body (6 bytes): a\\nb\\tc\\x01\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TracedExchange x;
    x.method = "GET";
    x.url = c.url;
    x.status = 200;
    x.answer_body = &c.body;
    std::string text = formatTrace(x);
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    std::string shown = text.substr(12);  // after "[trace] GET "
    size_t in = shown.find(" in ");
    shown.erase(in, shown.find('\n') - in);
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(TraceTest, LongAnswersAreShortenedAndFailuresNamed) {
  std::string body(5000, 'x');
  TracedExchange x;
  x.method = "POST";
  x.url = "http://h/v1/apps";
  x.status = 200;
  x.answer_body = &body;
  std::string text = formatTrace(x);
  EXPECT_NE(text.find(": " + std::string(2048, 'x') + " ... (2952 more bytes)\n"),
            std::string::npos);

  TracedExchange failed;
  failed.method = "GET";
  failed.url = "http://h/v1/regions";
  failed.failure = "Couldn't connect to server";
  failed.answer_body = &body;  // no answer came: nothing of it is shown
  EXPECT_EQ(formatTrace(failed).substr(0, 60),
            "[trace] GET http://h/v1/regions -> failed: Couldn't connect ");
  EXPECT_EQ(formatTrace(failed).find("body"), std::string::npos);
}

// The call layer traces each exchange once it completes, after signing, so the signature's
// Authorization value (which carries the access key) is what gets redacted.
TEST(TraceTest, ControllerCallsAreTracedWithoutKeysOrTokens) {
  RecordingServer server;
  server.Route(
      "GET", "/v1/images/token",
      ScriptedResponse::Json(
          200, R"({"image_name":"app/web","registry_address":"r:5000","token":"TKN-42"})"));
  std::string trace;
  setTraceSink([&](std::string_view text) { trace += text; });
  Config config{"ACCESS-KEY-1", "SECRET-KEY-1", server.BaseUrl()};
  auto client = New(config);
  ImageTokenRet ret;
  auto logger = ReqLogger::NewDummy();
  Error err = client->GetImageToken(Context::WithLogger(logger), {"app/web", "push"}, &ret);
  setTraceSink(nullptr);
  ASSERT_EQ(err, nullptr) << err->Text();
  EXPECT_EQ(ret.Token, "TKN-42");
  EXPECT_EQ(trace.rfind("[trace] GET " + server.BaseUrl() + "/v1/images/token?", 0), 0u) << trace;
  EXPECT_NE(trace.find(" -> 200 in "), std::string::npos) << trace;
  EXPECT_NE(trace.find(" reqid=" + logger->ReqId() + "\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("  > Authorization: [redacted]\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(R"("token":"[redacted]")"), std::string::npos) << trace;
  for (const char* secret : {"ACCESS-KEY-1", "SECRET-KEY-1", "TKN-42"}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " in " << trace;
  }
}

}  // namespace
}  // namespace zeph::api
