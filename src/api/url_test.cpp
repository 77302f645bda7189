// Escaping, query encoding and URL splitting.
#include "api/url.h"

#include <gtest/gtest.h>

namespace zeph::api {
namespace {

// The two escapers differ only on a blank: "%20" in a path and "+" in a query.
TEST(UrlTest, EscapingKeepsOneSegmentOrOneValue) {
  struct Case {
    std::string in, path, query;
  };
  const Case cases[] = {
      {"web-1_a.b~", "web-1_a.b~", "web-1_a.b~"},
      {"", "", ""},
      {"a/b?c#d", "a%2Fb%3Fc%23d", "a%2Fb%3Fc%23d"},
      {"50% & more", "50%25%20%26%20more", "50%25+%26+more"},
      {"k=v;'\"+", "k%3Dv%3B%27%22%2B", "k%3Dv%3B%27%22%2B"},
      {"\xc3\xa9\n", "%C3%A9%0A", "%C3%A9%0A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
  }
}

// "from", "k" and "to" sort by byte order, the two "k" pairs keep 2 before 1, and an empty value
// still gets its "=".
TEST(UrlTest, EncodeQuerySortsKeysAndKeepsOrderWithinAKey) {
  EXPECT_EQ(EncodeQuery({{"to", "2"}, {"from", "a b"}, {"k", "2"}, {"k", "1"}, {"empty", ""}}),
            "empty=&from=a+b&k=2&k=1&to=2");
  EXPECT_EQ(EncodeQuery({}), "");
}

// Lower-case hex ("%3f") decodes, '+' stays '+' and "%20" becomes a blank. Each bad input lacks
// two hex digits after '%'.
TEST(UrlTest, DecodePathResolvesEscapes) {
  std::string out;
  ASSERT_EQ(ErrorText(DecodePath("/v1/applications/a%2Fb%3f+%20", &out)), "");
  EXPECT_EQ(out, "/v1/applications/a/b?+ ");
  for (std::string bad : {"/a%zz", "/a%4", "/a%"}) {
    EXPECT_NE(ErrorText(DecodePath(bad, &out)), "") << bad;
  }
}

// The fragment is dropped, the query stays escaped, and the upper-case scheme comes back
// lower-cased.
TEST(UrlTest, ParseUrlSplitsWhatIsSentAndSigned) {
  UrlParts p;
  ASSERT_EQ(ErrorText(ParseUrl("HTTPS://api.example.com:8443/v1/a%2Fb?x=1%2F2&y#frag", &p)), "");
  EXPECT_EQ(p.scheme, "https");
  EXPECT_EQ(p.HostPort(), "api.example.com:8443");
  EXPECT_EQ(p.raw_path, "/v1/a%2Fb");
  EXPECT_EQ(p.decoded_path, "/v1/a/b");
  EXPECT_EQ(p.raw_query, "x=1%2F2&y");

  ASSERT_EQ(ErrorText(ParseUrl("http://[::1]/p?", &p)), "");
  EXPECT_EQ(p.HostPort(), "[::1]");
  EXPECT_EQ(p.raw_query, "");
  ASSERT_EQ(ErrorText(ParseUrl("http://h", &p)), "");
  EXPECT_EQ(p.raw_path, "");

  // Each bad URL breaks a different rule: the scheme, a missing "://", an empty host, user info, a
  // non-digit port, a blank, a bad escape, and an empty port.
  for (std::string bad : {"ftp://h/x", "h/x", "http:///x", "http://u:p@h/x", "http://h:x/",
                          "http://h/a b", "http://h/%zz", "http://h:/"}) {
    EXPECT_NE(ErrorText(ParseUrl(bad, &p)), "") << bad;
  }
}

// The relative "z" replaces the last base segment (/v1/a becomes /v1/z) and drops the old query.
// "//other/p" keeps only the base scheme.
TEST(UrlTest, ResolveReferenceOfRedirectTargets) {
  struct Case {
    std::string location, want;
  };
  const Case cases[] = {
      {"http://other:1/x", "http://other:1/x"},
      {"/v2/y?q=1", "http://h:8/v2/y?q=1"},
      {"z", "http://h:8/v1/z"},
      {"//other/p", "http://other/p"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(ErrorText(ResolveReference("http://h:8/v1/a?old=1", c.location, &out)), "");
    EXPECT_EQ(out, c.want) << c.location;
  }
}

}  // namespace
}  // namespace zeph::api
