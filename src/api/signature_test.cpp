/*
 * Tests the request signature: two fixtures, a bodiless GET and a JSON POST with mixed headers,
 * are checked against fixed canonical texts and signature values. Table-driven tests then start
 * from a fresh fixture, change one field, and check whether the body or signature changes. The
 * last tests cover header ordering, header-name canonicalisation and length handling in the
 * constant-time comparison.
 */
#include "api/signature.h"

#include <gtest/gtest.h>

namespace zeph::api {
namespace {

// No content type, headers or body, so the canonical text is only the request line, the Host line
// and the closing blank line.
SignParts RegionsGet() {
  SignParts p;
  p.method = "GET";
  p.decoded_path = "/v1/regions";
  p.host = "api.example.com:8080";
  p.content_length = 0;
  return p;
}

SignParts JsonPost() {
  SignParts p;
  p.method = "POST";
  p.decoded_path = "/v1/applications";
  p.raw_query = "a=1%202&b";
  p.host = "h";
  p.content_type = "application/json";
  // Traced through HeadText: both alpha spellings canonicalise to "X-Vorta-Alpha", so only the
  // first one, a1, is kept. "X-Vorta-" is no longer than the prefix and is skipped. User-Agent and
  // X-Reqid lack the prefix. The Content-Type header is ignored because the content_type field
  // supplies that line.
  p.headers = {{"X-Vorta-Zeta", "z1"},     {"x-vorta-alpha", "a1"}, {"User-Agent", "ua"},
               {"X-Vorta-Alpha", "a2"},    {"X-Vorta-", "bare"},    {"X-Reqid", "r1"},
               {"Content-Type", "ignored"}};
  // The view points at a string literal, which has static storage, so it stays valid after the
  // fixture returns.
  p.body = R"({"name":"web"})";
  p.content_length = static_cast<int64_t>(p.body.size());
  p.has_body = true;
  return p;
}

// The expected signatures were computed once on the command line, independently of this code:
//   printf '%b' "<text>" | openssl dgst -sha1 -hmac <key> -binary | base64 | tr '+/' '-_'
TEST(Signature, MatchesIndependentlyComputedValues) {
  EXPECT_EQ(StringToSign(RegionsGet()), "GET /v1/regions\nHost: api.example.com:8080\n\n");
  EXPECT_EQ(Sign("secret-key", RegionsGet()), "JYeDmquoVDtEIxWNfuh9fSX82d0=");
  // This one has both "-" and "_" where standard base64 has "+" and "/".
  EXPECT_EQ(Sign("k8", RegionsGet()), "B-3pstW_L7sQhlAn8-pSD4gPQss=");
  // Keys of a whole block, longer than a block (hashed first) and empty.
  EXPECT_EQ(Sign(std::string(64, 'x'), RegionsGet()), "luMzzzqi-nHwB8ZzhszpaNITEOY=");
  // An 80-byte key exceeds the 64-byte block, so it is hashed first. The 64-byte key above is used
  // as it is.
  EXPECT_EQ(Sign(std::string(80, 'k'), RegionsGet()), "OY4pvD2ygYtFa_oGCAhIo2PWmWo=");
  EXPECT_EQ(Sign("", RegionsGet()), "ZH12QgfJ0QNAHtWxDfIBy7Er7gk=");

  // Maker's headers sorted, first value only, the bare prefix left out; other headers ignored.
  EXPECT_EQ(StringToSign(JsonPost()),
            "POST /v1/applications?a=1%202&b\nHost: h\nContent-Type: application/json\n"
            "X-Vorta-Alpha: a1\nX-Vorta-Zeta: z1\n\n{\"name\":\"web\"}");
  EXPECT_EQ(Sign("secret-key", JsonPost()), "QXmJhveA2KJrnRt29uuTQL7c644=");
  EXPECT_EQ(AuthorizationValue("AK", "secret-key", JsonPost()),
            "Vorta AK:QXmJhveA2KJrnRt29uuTQL7c644=");
}

// An unannounced length of -1 still counts as nonzero. The octet-stream exclusion is an exact
// string match, so a type with parameters is signed.
TEST(Signature, BodyIsSignedOnlyWithLengthBodyAndTypeOtherThanOctetStream) {
  struct Case {
    const char* what;
    int64_t length;
    bool has_body;
    const char* type;
    bool signed_body;
  } cases[] = {
      {"json", 4, true, "application/json", true},
      {"unannounced length", -1, true, "application/json", true},
      {"zero length", 0, true, "application/json", false},
      {"no body", 4, false, "application/json", false},
      {"no content type", 4, true, "", false},
      {"octet-stream", 4, true, "application/octet-stream", false},
      {"octet-stream with parameters", 4, true, "application/octet-stream; q=1", true},
  };
  for (const auto& c : cases) {
    SignParts p = RegionsGet();
    p.method = "POST";
    p.content_length = c.length;
    p.has_body = c.has_body;
    p.content_type = c.type;
    p.body = "BODY";
    std::string text = StringToSign(p);
    EXPECT_EQ(text.ends_with("\n\nBODY"), c.signed_body) << c.what;
    // The Content-Type line depends only on the type being non-empty, whether or not the body is
    // signed.
    EXPECT_EQ(text.find("Content-Type") != std::string::npos, *c.type != 0) << c.what;
    // Sign hashes the body on its own path; it must follow the same rule.
    SignParts other_body = p;
    other_body.body = "BODX";
    // Sign feeds the body to the hash separately, so a one-byte body change must alter the
    // signature exactly when StringToSign includes the body.
    EXPECT_EQ(Sign("k", p) != Sign("k", other_body), c.signed_body) << c.what;
  }
}

TEST(Signature, OnlySignedPartsChangeTheSignature) {
  const std::string base = Sign("secret-key", JsonPost());
  struct Case {
    const char* what;
    void (*change)(SignParts*);
    bool changes;
  } cases[] = {
      {"path", [](SignParts* p) { p->decoded_path = "/v1/application"; }, true},
      {"query", [](SignParts* p) { p->raw_query = "a=1"; }, true},
      {"host", [](SignParts* p) { p->host = "h:80"; }, true},
      {"content type", [](SignParts* p) { p->content_type = "text/json"; }, true},
      {"maker's header", [](SignParts* p) { p->headers[0].second = "z2"; }, true},
      {"new maker's header",
       [](SignParts* p) {
         // "X-VORTA-NEW" canonicalises to "X-Vorta-New", so it has the prefix and is signed.
         p->headers.push_back({"X-VORTA-NEW", "1"});
       },
       true},
      {"body", [](SignParts* p) { p->body = R"({"name":"wex"})"; }, true},
      {"second value", [](SignParts* p) { p->headers[3].second = "other"; }, false},
      {"bare prefix", [](SignParts* p) { p->headers[4].second = "other"; }, false},
      {"user agent", [](SignParts* p) { p->headers[2].second = "curl"; }, false},
      {"request id", [](SignParts* p) { p->headers[5].second = "r2"; }, false},
      {"other header",
       [](SignParts* p) {
         // Accept lacks the prefix, so it is not in the canonical text.
         p->headers.push_back({"Accept", "*/*"});
       },
       false},
  };
  for (const auto& c : cases) {
    SignParts p = JsonPost();
    c.change(&p);
    std::string sig = Sign("secret-key", p);
    // A 20-byte SHA-1 digest in padded base64 is always 28 characters.
    EXPECT_EQ(sig.size(), 28u) << c.what;
    EXPECT_EQ(sig != base, c.changes) << c.what;
  }
  EXPECT_NE(Sign("other-key", JsonPost()), base);
}

TEST(Signature, BareQuestionMarkAndHeaderOrdering) {
  SignParts p = RegionsGet();
  // With an empty raw query, HeadText appends no "?".
  p.raw_query = "";  // a URL ending in a bare "?" has an empty raw query
  // These canonicalise to X-Vorta-B, X-Vorta-Ab, X-Vorta-A and X-Vorta-A-B. A bytewise sort puts
  // X-Vorta-A first as a prefix, then X-Vorta-A-B because '-' (0x2D) sorts before 'b' (0x62).
  p.headers = {{"X-Vorta-B", "1"}, {"X-Vorta-Ab", "2"}, {"X-Vorta-A", "3"}, {"X-Vorta-a-b", "4"}};
  EXPECT_EQ(StringToSign(p),
            "GET /v1/regions\nHost: api.example.com:8080\n"
            "X-Vorta-A: 3\nX-Vorta-A-B: 4\nX-Vorta-Ab: 2\nX-Vorta-B: 1\n\n");
}

// Only a dash starts a new word, so underscores leave the rest lowercase. A space is not a token
// character, so "bad name" is returned unchanged.
TEST(Signature, CanonicalHeaderKey) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"x-vorta-foo", "X-Vorta-Foo"},
               {"CONTENT-TYPE", "Content-Type"},
               {"x--y", "X--Y"},
               {"-a", "-A"},
               {"", ""},
               {"bad name", "bad name"},
               {"x_vorta_y", "X_vorta_y"}};
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.out) << c.in;
}

// Unequal lengths return false before any byte is compared. Two empty texts return true without
// calling CRYPTO_memcmp.
TEST(Signature, ConstantTimeEquals) {
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abcd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", ""));
}

}  // namespace
}  // namespace zeph::api
