// The call layer against a recording server: headers it sends, signing of every hop, how answers
// become results or ErrorInfo, cancellation and connection reuse.
#include "api/rpc_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "api/signing.h"
#include "support/recording_server.h"
#include "support/scoped_env.h"
#include "support/signed_request.h"

namespace zeph::api::rpc {
namespace {

using testing::RecordingServer;
using testing::ScriptedResponse;

// ExpectedAuthorization recomputes the token from the recorded request with these same two
// strings.
const Mac kMac{"ak-test", "sk-secret"};

// The stage signs every outgoing request, redirect hops included. The tests can then check the
// Authorization header on each request the server saw.
Client SigningClient() {
  return Client([](Request& req) { return SignRequest(kMac, req); });
}

// A destination that keeps the raw JSON value.
Dest IntoJson(Json* out) {
  // Has no watcher, so the body is always held whole before parsing. It lets the tests compare the
  // raw JSON value.
  return Dest([out](std::string& body) { return ParseJson(body, out); });
}

TEST(RpcClientTest, UserAgentDefaultIsTwentyFourCharacters) {
  EXPECT_EQ(UserAgent.size(), 24u);
  EXPECT_TRUE(UserAgent.ends_with(" vorta/rpc package"));
}

TEST(RpcClientTest, CallSendsBodyHeadersByMethod) {
  struct Case {
    std::string method;
    std::string content_type;    // expected, empty: header absent
    std::string content_length;  // expected, empty: header absent
  };
  // POST and PUT show Content-Length "0" because Call sets a Content-Type but no body. GET, HEAD
  // and DELETE carry neither header.
  const Case cases[] = {
      {"GET", "", ""},
      {"HEAD", "", ""},
      {"DELETE", "", ""},
      {"POST", "application/x-www-form-urlencoded", "0"},
      {"PUT", "application/x-www-form-urlencoded", "0"},
  };
  RecordingServer server;
  Client client = SigningClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // A 200 with an empty body and no dest makes CallRet return success without reading anything.
    server.Enqueue(ScriptedResponse::Json(200, ""));
    ASSERT_EQ(ErrorText(client.Call(Context(), Dest(), c.method, server.BaseUrl() + "/v1/x")), "");
    auto req = server.Last();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.HasHeader("Content-Type"), !c.content_type.empty());
    EXPECT_EQ(req.Header("Content-Type"), c.content_type);
    EXPECT_EQ(req.Header("Content-Length"), c.content_length);
    // The body length is known, so the request needs neither chunked encoding nor a 100-continue
    // wait.
    EXPECT_FALSE(req.HasHeader("Expect"));
    EXPECT_FALSE(req.HasHeader("Transfer-Encoding"));
    EXPECT_EQ(req.body, "");
    // The token is recomputed from what the server actually received. This shows the stage signed
    // the request in its final form.
    EXPECT_EQ(req.Header("Authorization"),
              testing::ExpectedAuthorization(req, "ak-test", "sk-secret"));
  }
}

TEST(RpcClientTest, CallWithJsonOfNullSendsFourBytesForEveryMethod) {
  RecordingServer server;
  Client client = SigningClient();
  // Unlike Call, CallWithJson always sends a body, even for GET and DELETE.
  for (std::string method : {"GET", "DELETE", "POST"}) {
    SCOPED_TRACE(method);
    server.Enqueue(ScriptedResponse::Json(200, ""));
    ASSERT_EQ(ErrorText(client.CallWithJson(Context(), Dest(), method, server.BaseUrl() + "/v1/c",
                                            Json(nullptr))),
              "");
    auto req = server.Last();
    EXPECT_EQ(req.body, "null");
    EXPECT_EQ(req.Header("Content-Type"), "application/json");
    EXPECT_EQ(req.Header("Content-Length"), "4");
    // The JSON body is part of the signature and was sent exactly as signed.
    EXPECT_EQ(req.Header("Authorization"),
              testing::ExpectedAuthorization(req, "ak-test", "sk-secret"));
  }
}

TEST(RpcClientTest, RequestIdReplacesEarlierValuesAndUserAgentIsKept) {
  RecordingServer server;
  server.Enqueue(ScriptedResponse::Json(200, ""));
  server.Enqueue(ScriptedResponse::Json(200, ""));
  // The logger's id is what every request sent with this context must carry.
  auto logger = std::make_shared<ReqLogger>("REQID-0123456789");
  Context ctx = Context::WithLogger(logger);
  Client client;

  Request req;
  ASSERT_EQ(ErrorText(NewRequest("GET", server.BaseUrl() + "/v1/a", &req)), "");
  // Two X-Reqid values are added in advance; Do's Set must leave only the logger's id.
  req.header.Add("X-Reqid", "one");
  req.header.Add("X-Reqid", "two");
  req.header.Set("User-Agent", "custom/1.0");
  Response resp;
  ASSERT_EQ(ErrorText(client.Do(ctx, req, &resp)), "");
  EXPECT_EQ(server.Last().HeaderValues("X-Reqid"), std::vector<std::string>{"REQID-0123456789"});
  EXPECT_EQ(server.Last().Header("User-Agent"), "custom/1.0");

  // DoRequest builds a fresh request without a User-Agent, so the default one is filled in.
  ASSERT_EQ(ErrorText(client.DoRequest(ctx, "GET", server.BaseUrl() + "/v1/b", &resp)), "");
  EXPECT_EQ(server.Last().Header("User-Agent"), UserAgent);
}

TEST(RpcClientTest, AnswersBecomeResultsOrErrorInfo) {
  struct Case {
    std::string name;
    ScriptedResponse answer;
    std::string want_error;  // Text() of the result, empty for success
    int64_t want_code;       // ErrorInfo code, 0 when not an ErrorInfo
    std::string want_err, want_desc;
  };
  // A raw answer with neither Content-Length nor body. Its length is unannounced, so the body is
  // decoded, and empty text fails with "EOF".
  ScriptedResponse unannounced_empty;
  unannounced_empty.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
  ScriptedResponse no_content;
  no_content.status = 204;
  // Each case traces CallRet. For example, a 201 with a body is first decoded into got, then
  // refused with code 201 and text "Created".
  const Case cases[] = {
      {"200 with JSON", ScriptedResponse::Json(200, R"({"a":1})"), "", 0, "", ""},
      {"200 with length 0", ScriptedResponse::Json(200, ""), "", 0, "", ""},
      {"200 unannounced and empty", unannounced_empty, "EOF", 0, "", ""},
      {"200 not JSON", ScriptedResponse::Json(200, "{oops"), "*", 0, "", ""},
      {"201 decoded then refused", ScriptedResponse::Json(201, R"({"a":2})"), "Created", 201, "",
       ""},
      {"204 without body", no_content, "No Content", 204, "", ""},
      {"404 text", ScriptedResponse::Text(404, "page not found"), "Not Found", 404, "", ""},
      {"400 JSON with charset",
       [] {
         // A charset parameter after the media type still makes the body be read as JSON
         // ErrorInfo.
         auto r = ScriptedResponse::Json(400, R"({"error":"InvalidArgs","desc":"bad name"})");
         r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
         return r;
       }(),
       "InvalidArgs", 400, "InvalidArgs", "bad name"},
      {"500 JSON type but not JSON", ScriptedResponse::Json(500, "upstream <b>down</b>"),
       "upstream <b>down</b>", 500, "upstream <b>down</b>", ""},
      {"409 desc not a text", ScriptedResponse::Json(409, R"({"error":"Conflict","desc":7})"),
       "Conflict", 409, "Conflict", ""},
      {"403 error not a text", ScriptedResponse::Json(403, R"({"error":1})"), R"({"error":1})", 403,
       R"({"error":1})", ""},
      {"302 without Location", ScriptedResponse::Text(302, ""), "Found", 302, "", ""},
  };
  RecordingServer server;
  Client client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Enqueue(c.answer);
    // Seeded with a marker so each case can tell whether the decoder ran.
    Json got = Json("untouched");
    Error err = client.Call(Context(), IntoJson(&got), "GET", server.BaseUrl() + "/v1/r");
    // "*" stands for a parse failure whose exact text the case does not fix.
    if (c.want_error == "*") {
      EXPECT_NE(ErrorText(err), "");
    } else {
      EXPECT_EQ(ErrorText(err), c.want_error);
    }
    auto info = As<ErrorInfo>(err);
    EXPECT_EQ(info ? info->Code : 0, c.want_code);
    if (info) {
      EXPECT_EQ(info->Err, c.want_err);
      EXPECT_EQ(info->Desc, c.want_desc);
    }
    // A 2xx body with a length is decoded, also when the status then makes it an error.
    if (c.answer.status / 100 == 2 && !c.answer.body.empty() && c.want_error != "*") {
      EXPECT_EQ(got, Json::parse(c.answer.body));
    } else if (c.name != "200 not JSON") {
      EXPECT_EQ(got, Json("untouched"));
    }
  }
}

TEST(RpcClientTest, ErrorInfoCarriesServerRequestIdAndLogTrace) {
  RecordingServer server;
  auto answer = ScriptedResponse::Json(404, R"({"error":"NotFound","desc":"no app"})");
  // The server's own X-Reqid must end up in the ErrorInfo, not the client's logger id.
  answer.headers.push_back({"X-Reqid", "server-id"});
  answer.headers.push_back({"X-Log", "a;b"});
  answer.headers.push_back({"X-Log", "c"});
  server.Enqueue(answer);
  auto logger = std::make_shared<ReqLogger>("REQID-0123456789");
  Error err = Client().Call(Context::WithLogger(logger), Dest(), "GET", server.BaseUrl() + "/v1");
  auto info = As<ErrorInfo>(err);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Reqid, "server-id");
  EXPECT_EQ(info->Details, (std::vector<std::string>{"a;b", "c"}));
  // Do appends X-Log before CallRet judges the status, so a failed call still fills the logger.
  EXPECT_EQ(logger->XLog(), (std::vector<std::string>{"a;b", "c"}));
  // The expected detail fixes both the key order and the place of the code at the end.
  EXPECT_EQ(info->ErrorDetail(),
            R"({"error":"NotFound","desc":"no app","reqid":"server-id","details":["a;b","c"],)"
            R"("code":404})");
}

TEST(RpcClientTest, RedirectsAreFollowedAndEveryHopIsSignedAfresh) {
  RecordingServer server;
  // A POST answered by 302 must arrive as a GET at the new path with its query intact.
  server.Route("POST", "/v1/old", [] {
    ScriptedResponse r;
    r.status = 302;
    r.headers = {{"Location", "/v1/new?x=1"}};
    return r;
  }());
  // A relative Location: "kept" resolves against /v1/keep to /v1/kept.
  server.Route("PUT", "/v1/keep", [] {
    ScriptedResponse r;
    r.status = 307;
    r.headers = {{"Location", "kept"}};
    return r;
  }());
  server.Route("", "/v1/new", ScriptedResponse::Json(200, ""));
  server.Route("", "/v1/kept", ScriptedResponse::Json(200, ""));
  Client client = SigningClient();

  ASSERT_EQ(ErrorText(client.CallWithJson(Context(), Dest(), "POST", server.BaseUrl() + "/v1/old",
                                          Json::parse(R"({"key":"a value longer than a short string"})"))),
            "");
  auto reqs = server.Requests();
  // Exactly the original request and one redirected hop.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, "/v1/new?x=1");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_FALSE(reqs[1].HasHeader("Content-Type"));
  for (const auto& r : reqs) {
    EXPECT_EQ(r.Header("Authorization"), testing::ExpectedAuthorization(r, "ak-test", "sk-secret"));
  }
  // The hops differ in method, path and body. Equal tokens would mean the first signature was
  // reused.
  EXPECT_NE(reqs[0].Header("Authorization"), reqs[1].Header("Authorization"));

  ASSERT_EQ(ErrorText(client.CallWithJson(Context(), Dest(), "PUT", server.BaseUrl() + "/v1/keep",
                                          Json::parse(R"({"key":"a value longer than a short string"})"))),
            "");
  auto last = server.Last();
  EXPECT_EQ(last.method, "PUT");
  EXPECT_EQ(last.target, "/v1/kept");
  // The 307 hop resends the body byte for byte and signs it again.
  EXPECT_EQ(last.body, R"({"key":"a value longer than a short string"})");
  EXPECT_EQ(last.Header("Authorization"),
            testing::ExpectedAuthorization(last, "ak-test", "sk-secret"));
}

// A list answer is read while it arrives and only its unread tail is kept; redirects, error
// answers and answers of unannounced length take the same way or none, and decode as before.
TEST(RpcClientTest, ListAnswersAreReadWhileTheyArrive) {
  std::string big = "[";
  // Produces 20000 elements, so the list arrives in many pieces and the scanner sees partial
  // input.
  for (int i = 0; i < 20000; ++i) {
    big += (i ? "," : "") + std::string(R"({"id":"dep-)") + std::to_string(i) +
           R"(","release":"a release name that does not fit a short string","region":"z0",)"
           R"("replicas":3,"ctime":"2026-01-02T03:04:05+08:00"})";
  }
  big += "]";
  std::string broken = big;
  // Puts an 'x' after a comma about halfway in, so the list breaks only after the scanner has
  // consumed many elements.
  broken.insert(broken.find(",{", broken.size() / 2) + 1, "x");
  ScriptedResponse unannounced;
  unannounced.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + big;
  ScriptedResponse moved;
  moved.status = 302;
  moved.headers = {{"Location", "/v1/big"}};

  RecordingServer server;
  server.Route("GET", "/v1/big", ScriptedResponse::Json(200, big));
  server.Route("GET", "/v1/moved", moved);
  server.Route("GET", "/v1/unannounced", unannounced);
  server.Route("GET", "/v1/broken", ScriptedResponse::Json(200, broken));
  server.Route("GET", "/v1/refused",
               ScriptedResponse::Json(400, R"({"error":"InvalidArgs","desc":"no list"})"));
  Client client;
  // The answer direct, via redirect, or without an announced length must all decode to the same
  // list.
  for (const char* path : {"/v1/big", "/v1/moved", "/v1/unannounced"}) {
    SCOPED_TRACE(path);
    Slice<Deployment> got;
    ASSERT_EQ(ErrorText(client.Call(Context(), Into(&got), "GET", server.BaseUrl() + path)), "");
    ASSERT_EQ(got.size(), 20000u);
    EXPECT_EQ(got[12345].ID, "dep-12345");
    EXPECT_EQ(got[19999].Release, "a release name that does not fit a short string");
  }

  Slice<Deployment> got;
  std::string copy = broken;
  Slice<Deployment> ignored;
  // The whole-tree decoder on the same text gives the expected error. The streaming path must
  // report it word for word.
  Error want = DecodeBodyByTree(copy, &ignored);
  ASSERT_NE(want, nullptr);
  EXPECT_EQ(ErrorText(client.Call(Context(), Into(&got), "GET", server.BaseUrl() + "/v1/broken")),
            ErrorText(want));
  // A failed list leaves no partial result behind.
  EXPECT_TRUE(got.IsNull());

  // An error answer is never decoded into the list; its ErrorInfo still comes through.
  Error err = client.Call(Context(), Into(&got), "GET", server.BaseUrl() + "/v1/refused");
  auto info = As<ErrorInfo>(err);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Desc, "no list");
}

// A signature is only ever made for the endpoint's own scheme, host and port: a redirect
// elsewhere would hand a valid signature to that host.
TEST(RpcClientTest, RedirectsToAnotherOriginAreRefusedUnsigned) {
  // other stands for a foreign origin and must never receive a request.
  RecordingServer server, other;
  other.Route("", "/v1/x", ScriptedResponse::Json(200, ""));
  auto redirect = [](int status, std::string location) {
    ScriptedResponse r;
    r.status = status;
    r.headers = {{"Location", std::move(location)}};
    return r;
  };
  // Same address, different port: a different origin.
  std::string other_host = "127.0.0.1:" + std::to_string(other.Port());
  std::string same_host_by_name = "http://localhost:" + std::to_string(server.Port()) + "/v1/x";
  struct {
    const char* path;
    std::string location;
    std::string named;  // the target as the error names it
  } cases[] = {
      {"/v1/port", "http://" + other_host + "/v1/x", "http://" + other_host + "/v1/x"},
      {"/v1/scheme", "https://" + server.BaseUrl().substr(7) + "/v1/x",
       "https://" + server.BaseUrl().substr(7) + "/v1/x"},
      {"/v1/name", same_host_by_name, same_host_by_name},
      {"/v1/creds", "http://user:pw@" + other_host + "/v1/x", "http://" + other_host + "/v1/x"},
  };
  for (const auto& c : cases) server.Route("", c.path, redirect(307, c.location));
  Client client = SigningClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string url = server.BaseUrl() + c.path;
    Error err = client.CallWithJson(Context(), Dest(), "POST", url, Json::parse("{}"));
    EXPECT_EQ(ErrorText(err), "Post \"" + url + "\": redirect to " + c.named +
                                  " refused: it leaves the endpoint's scheme, host and port");
    // The password given in the Location must not leak into the error.
    EXPECT_EQ(ErrorText(err).find("pw"), std::string::npos);
  }
  EXPECT_EQ(other.Requests().size(), 0u);
  // One request per case reached server, and none was followed elsewhere.
  EXPECT_EQ(server.Requests().size(), 4u);
}

// Answers are capped (ZEPHCTL_MAX_ANSWER_BYTES, 1 GiB by default) whether their length is
// announced or not, and whether the answer is held whole or read as it arrives.
TEST(RpcClientTest, AnswersLargerThanTheLimitFailNamingIt) {
  testing::ScopedEnv env;
  // Set low so that a test-sized answer passes the limit.
  env.Set("ZEPHCTL_MAX_ANSWER_BYTES", "100000");
  std::string element = R"({"id":"dep","release":"r1","region":"z0","replicas":1},)";
  std::string big = "[";
  while (big.size() < 200000) big += element;
  big += R"({"id":"last"}])";
  ScriptedResponse unannounced;
  unannounced.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + big;
  RecordingServer server;
  server.Route("GET", "/v1/announced", ScriptedResponse::Json(200, big));
  server.Route("GET", "/v1/unannounced", unannounced);
  server.Route("GET", "/v1/small", ScriptedResponse::Json(200, "[" + element + R"({"id":"x"}])"));
  Client client;
  const std::string limit_text = "answer larger than 100000 bytes (ZEPHCTL_MAX_ANSWER_BYTES)";
  for (const char* path : {"/v1/announced", "/v1/unannounced"}) {
    SCOPED_TRACE(path);
    Slice<Deployment> list;
    Json tree;
    std::string url = server.BaseUrl() + path;
    // The streaming list and the whole-body Dest must fail the same way, wrapped with the Get
    // prefix.
    EXPECT_EQ(ErrorText(client.Call(Context(), Into(&list), "GET", url)),
              "Get \"" + url + "\": " + limit_text);
    EXPECT_EQ(ErrorText(client.Call(Context(), IntoJson(&tree), "GET", url)),
              "Get \"" + url + "\": " + limit_text);
  }
  Slice<Deployment> small;
  EXPECT_EQ(ErrorText(client.Call(Context(), Into(&small), "GET", server.BaseUrl() + "/v1/small")),
            "");
  EXPECT_EQ(small.size(), 2u);

  // Non-numbers, negatives, zero and a size suffix are all refused on every call, even for an
  // answer that fits.
  for (const char* bad : {"lots", "-1", "0", "12k"}) {
    env.Set("ZEPHCTL_MAX_ANSWER_BYTES", bad);
    std::string url = server.BaseUrl() + "/v1/small";
    EXPECT_EQ(ErrorText(client.Call(Context(), Into(&small), "GET", url)),
              "Get \"" + url + "\": ZEPHCTL_MAX_ANSWER_BYTES must be a positive number of bytes, "
              "got \"" + std::string(bad) + "\"");
  }
}

// A controller that never stops sending: the call ends at the limit instead of holding ever more.
TEST(RpcClientTest, AnEndlessAnswerStopsAtTheLimit) {
  testing::ScopedEnv env;
  // 4 << 20 is 4194304, the number the error text must show.
  env.Set("ZEPHCTL_MAX_ANSWER_BYTES", std::to_string(4 << 20));
  // A bare listening socket replaces the recording server so that the answer can be made endless.
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(lfd, 4), 0);
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::atomic<size_t> sent{0};
  // Stops on its own after 64 MiB so that a client without a limit still comes back.
  std::thread endless([lfd, &sent] {
    int fd = ::accept(lfd, nullptr, nullptr);
    char head[4096];
    (void)::recv(fd, head, sizeof head, 0);
    // No Content-Length and no closing ']', so only the limit can end the read.
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[";
    std::string chunk;
    while (chunk.size() < 65536) chunk += R"({"id":"dep","release":"r1","region":"z0"},)";
    // Stops after 64 MiB, or as soon as a send fails because the client has closed.
    while (sent < (size_t{64} << 20)) {
      if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
        break;
      }
      sent += out.size();
      out = chunk;
    }
    ::close(fd);
  });
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1/endless";
  Slice<Deployment> list;
  Error err = Client().Call(Context(), Into(&list), "GET", url);
  // Joined before the listening socket is closed so the thread's accept and sends finish first.
  endless.join();
  ::close(lfd);
  EXPECT_EQ(ErrorText(err), "Get \"" + url + "\": answer larger than 4194304 bytes "
                            "(ZEPHCTL_MAX_ANSWER_BYTES)");
  // Fewer than 64 MiB sent shows the client stopped reading near the limit.
  EXPECT_LT(sent.load(), size_t{64} << 20);
}

TEST(RpcClientTest, RedirectLoopStopsAfterTenHops) {
  RecordingServer server;
  ScriptedResponse loop;
  // 301 to GET keeps it a GET, so every hop asks for the same path again.
  loop.status = 301;
  loop.headers = {{"Location", "/v1/loop"}};
  server.Route("", "/v1/loop", loop);
  Error err = Client().Call(Context(), Dest(), "GET", server.BaseUrl() + "/v1/loop");
  EXPECT_EQ(ErrorText(err), "Get \"" + server.BaseUrl() + "/v1/loop\": stopped after 10 redirects");
  // 11 requests: the first plus 10 followed redirects.
  EXPECT_EQ(server.Requests().size(), 11u);
}

TEST(RpcClientTest, CancellationStopsARequestInFlight) {
  RecordingServer server;
  ScriptedResponse held = ScriptedResponse::Json(200, "[]");
  // The server holds this answer until Release, so the request stays in flight.
  held.hold = true;
  server.Enqueue(held);
  Context ctx = Context().WithCancel();
  std::thread canceller([&] {
    // Cancels only once the request has reached the server.
    server.WaitForRequests(1);
    ctx.Cancel();
  });
  Error err = Client().Call(ctx, Dest(), "GET", server.BaseUrl() + "/v1/slow");
  canceller.join();
  // Released after the call returned, so the server can finish its held answer.
  server.Release();
  EXPECT_EQ(ErrorText(err), "context canceled");
}

TEST(RpcClientTest, DoneContextSendsNothing) {
  RecordingServer server;
  Context ctx = Context().WithCancel();
  ctx.Cancel();
  EXPECT_EQ(ErrorText(Client().Call(ctx, Dest(), "GET", server.BaseUrl() + "/v1")),
            "context canceled");
  // Zero connections: the done context stopped the call before any connect.
  EXPECT_EQ(server.Connections(), 0u);
}

TEST(RpcClientTest, CallsOfOneClientShareAConnection) {
  RecordingServer server;
  server.Route("", "/v1/a", ScriptedResponse::Json(200, "[1]"));
  Client client = SigningClient();
  // The copy shares the transport, so the calls alternate between both clients on one connection.
  Client copy = client;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(
        ErrorText(
            (i % 2 ? copy : client).Call(Context(), Dest(), "GET", server.BaseUrl() + "/v1/a")),
        "");
  }
  EXPECT_EQ(server.Requests().size(), 3u);
  EXPECT_EQ(server.Connections(), 1u);
}

TEST(RpcClientTest, RequestsThatCannotBeSentFailBeforeAnythingGoesOut) {
  RecordingServer server;
  Client client = SigningClient();
  std::string url = server.BaseUrl() + "/v1/big";
  // One byte over the limit.
  std::string big(kMaxBodyLength + 1, 'x');

  // Both an announced and an unannounced (-1) length over the limit are refused.
  Error err = client.CallWith(Context(), Dest(), "POST", url, "application/json", big,
                              static_cast<int64_t>(big.size()));
  EXPECT_EQ(ErrorText(err), "Post \"" + url + "\": too large body");
  err = client.CallWith(Context(), Dest(), "POST", url, "application/json", big, -1);
  EXPECT_EQ(ErrorText(err), "Post \"" + url + "\": too large body");
  // An announced 10 bytes with only 3 present fails as "unexpected EOF".
  err = client.CallWith(Context(), Dest(), "POST", url, "application/json", "abc", 10);
  EXPECT_EQ(ErrorText(err), "Post \"" + url + "\": unexpected EOF");
  // A bad method token and an unsupported scheme are both refused before sending.
  EXPECT_NE(ErrorText(client.Call(Context(), Dest(), "G T", url)), "");
  EXPECT_NE(ErrorText(client.Call(Context(), Dest(), "GET", "ftp://127.0.0.1/x")), "");

  Request req;
  ASSERT_EQ(ErrorText(NewRequest("GET", url, &req)), "");
  // A CR LF inside a header value must be refused rather than written out.
  req.header.Set("X-Vorta-Note", "a\r\nX-Injected: 1");
  Response resp;
  EXPECT_NE(ErrorText(client.Do(Context(), req, &resp)), "");
  // None of these failures opened a connection.
  EXPECT_EQ(server.Connections(), 0u);
}

TEST(RpcClientTest, TransportFailureNamesMethodAndUrl) {
  std::string url;
  {
    // The server is destroyed at the end of the block, so its port has no listener.
    RecordingServer gone;
    url = gone.BaseUrl() + "/v1/regions";
  }
  Error err = Client().Call(Context(), Dest(), "DELETE", url);
  EXPECT_TRUE(ErrorText(err).starts_with("Delete \"" + url + "\": ")) << ErrorText(err);
  // A transport failure is wrapped text, not an ErrorInfo.
  EXPECT_FALSE(As<ErrorInfo>(err));
}

TEST(RpcClientTest, ProxyFromTheEnvironmentIsUsedExceptForLoopback) {
  RecordingServer proxy;
  proxy.Enqueue(ScriptedResponse::Json(200, "[]"));
  RecordingServer direct;
  direct.Enqueue(ScriptedResponse::Json(200, "[]"));
  ::setenv("http_proxy", proxy.BaseUrl().c_str(), 1);
  Client client = SigningClient();
  Error via_proxy = client.Call(Context(), Dest(), "GET", "http://api.example.com/v1/regions");
  Error loopback = client.Call(Context(), Dest(), "GET", direct.BaseUrl() + "/v1/regions");
  ::unsetenv("http_proxy");
  ASSERT_EQ(ErrorText(via_proxy), "");
  ASSERT_EQ(ErrorText(loopback), "");
  // Through the proxy, the request target is the absolute URL and Host names the real server.
  EXPECT_EQ(proxy.Last().target, "http://api.example.com/v1/regions");
  EXPECT_EQ(proxy.Last().Header("Host"), "api.example.com");
  EXPECT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(direct.Requests().size(), 1u);
}

TEST(AuthTokenTest, MatchesHandComputedSignatures) {
  Request get;
  ASSERT_EQ(ErrorText(NewRequest("GET", "http://api.example.com/v1/regions", &get)), "");
  // The expected tokens are fixed values; any change to what is signed changes them.
  EXPECT_EQ(mkAuthToken("AK", "sk-secret", get), "Vorta AK:ONnYlAiqPmWOJHaXnIE8nIgxPQw=");
  Request bare;
  ASSERT_EQ(ErrorText(NewRequest("GET", "http://api.example.com", &bare)), "");
  Request root;
  ASSERT_EQ(ErrorText(NewRequest("GET", "http://api.example.com/", &root)), "");
  // A URL without a path signs the same as one with "/".
  EXPECT_EQ(mkAuthToken("AK", "sk-secret", bare), mkAuthToken("AK", "sk-secret", root));

  Request post;
  ASSERT_EQ(ErrorText(NewRequest(
                "POST", "https://api.example.com:8443/v1/applications/a%2Fb?x=1%2F2", &post)),
            "");
  post.header.Set("Content-Type", "application/json");
  post.header.Set("User-Agent", "not signed");
  post.body = R"({"name":"web"})";
  post.content_length = static_cast<int64_t>(post.body->size());
  EXPECT_EQ(mkAuthToken("AK", "sk-secret", post), "Vorta AK:wV4qy-kJfgQmz7tzaX7pdICqMXM=");
}

}  // namespace
}  // namespace zeph::api::rpc
