// The signing key and the registry tokens it signs, and the rules of image tokens.
#include "zephd/registry_token.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "support/scoped_env.h"

namespace zeph::zephd {
namespace {

// Turns base64url text back into bytes: '-' and '_' become '+' and '/', and '=' is appended until
// the length is a multiple of 4, so a 6-character segment such as "ab-_cd" becomes "ab+/cd==". A
// decode failure yields a marker string that no expectation matches, so the test fails instead of
// stopping.
std::string unBase64Url(std::string s) {
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (s.size() % 4) s += '=';
  return Base64Decode(s).value_or("<bad base64>");
}

// LoadOrCreate on an empty folder must create the key with mode 0600. The JWT must then have three
// dot-separated parts. Its header names RS256 and carries the certificate, its payload is the
// claims exactly as given, and its signature checks out against the certificate's own public key.
TEST(TokenSigner, SignsRs256WithItsCertificateInTheHeaderAndKeepsItsKey) {
  testing::TempDir dir;
  std::unique_ptr<TokenSigner> signer;
  ASSERT_EQ(TokenSigner::LoadOrCreate(dir.Path(), &signer), nullptr);
  struct stat st;
  ASSERT_EQ(::stat((dir.Path() + "/token.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string jwt = signer->Sign(R"({"iss":"zephd"})");
  // The first and last dots split header, payload and signature; if both finds hit the same dot
  // the token would have only two parts.
  size_t dot1 = jwt.find('.'), dot2 = jwt.rfind('.');
  ASSERT_NE(dot1, dot2);
  auto header = nlohmann::json::parse(unBase64Url(jwt.substr(0, dot1)));
  EXPECT_EQ(header["alg"], "RS256");
  EXPECT_EQ(header["typ"], "JWT");
  // x5c holds standard base64, not base64url, so it is decoded directly and must equal the DER
  // certificate byte for byte.
  EXPECT_EQ(Base64Decode(header["x5c"][0].get<std::string>()), signer->CertDer());
  EXPECT_EQ(unBase64Url(jwt.substr(dot1 + 1, dot2 - dot1 - 1)), R"({"iss":"zephd"})");
  // The compact form carries no padding in any of its three parts.
  EXPECT_EQ(jwt.find('='), std::string::npos);

  // The signature verifies with the certificate's key, and not once the payload is changed.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(signer->CertDer().data());
  // d2i_X509 advances p past the parsed bytes, which is why a separate pointer is passed rather
  // than the string's own data.
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(signer->CertDer().size()));
  ASSERT_NE(cert, nullptr);
  // X509_get_pubkey hands back its own reference, freed after the checks together with the
  // certificate.
  EVP_PKEY* pub = X509_get_pubkey(cert);
  auto verifies = [&](const std::string& input) {
    // The signing input is header.payload, everything before the last dot; RS256 is checked as a
    // SHA-256 digest verify with the certificate's RSA key.
    std::string sig = unBase64Url(jwt.substr(dot2 + 1));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    int ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub);
    // Verification runs only when the context was set up; any result other than 1 counts as a
    // failure.
    ok = ok == 1 ? EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()),
                                    sig.size(),
                                    reinterpret_cast<const unsigned char*>(input.data()),
                                    input.size())
                 : 0;
    EVP_MD_CTX_free(ctx);
    return ok == 1;
  };
  EXPECT_TRUE(verifies(jwt.substr(0, dot2)));
  // One extra byte on the signing input must make the same signature fail.
  EXPECT_FALSE(verifies(jwt.substr(0, dot2) + "x"));
  EVP_PKEY_free(pub);
  X509_free(cert);

  // A second start uses the same key and certificate.
  std::unique_ptr<TokenSigner> again;
  // The files exist now, so this call loads rather than creates, and the certificate bytes must
  // come out identical.
  ASSERT_EQ(TokenSigner::LoadOrCreate(dir.Path(), &again), nullptr);
  EXPECT_EQ(again->CertDer(), signer->CertDer());
}

// Builds an Authorization value in the "Basic base64(user:token)" form that CheckBasicCredentials
// parses.
std::string basic(std::string_view user, std::string_view token) {
  return "Basic " + Base64Encode(std::string(user) + ":" + std::string(token));
}

// A credential is accepted only with the fixed user name of the token's own kind and before
// expiry. Each refusal gives a reason that never echoes the token.
TEST(ImageTokens, CredentialsNeedTheMatchingFixedUserAndALiveToken) {
  TokenBook book;
  time_t now = 1'000'000;
  std::string push = book.Issue({7, "alice/web", true, 0}, now);
  std::string pull = book.Issue({7, "alice/web", false, 0}, now);
  // Tokens are at least 40 characters, and two issued for the same account and repository still
  // differ.
  EXPECT_GE(push.size(), 40u);
  EXPECT_NE(push, pull);
  struct Case {
    std::string authorization;
    time_t at;
    bool accepted;
  } cases[] = {
      {basic(kPushUser, push), now, true},
      {basic(kPullUser, pull), now + TokenBook::kLifetime - 1, true},
      {"basic " + Base64Encode(std::string(kPullUser) + ":" + pull), now, true},
      {basic(kPushUser, push), now + TokenBook::kLifetime, false},  // expired
      {basic(kPullUser, push), now, false},                         // push token, pull name
      {basic(kPushUser, pull), now, false},                         // pull token, push name
      {basic("alice", push), now, false},
      {basic(kPushUser, push + "x"), now, false},
      {basic(kPushUser, ""), now, false},
      {"Bearer " + push, now, false},
      {"Basic !!!", now, false},
      {"", now, false},
  };
  for (const auto& c : cases) {
    std::string why;
    auto grant = CheckBasicCredentials(c.authorization, book, c.at, &why);
    // Expiry is exclusive: at now + kLifetime - 1 the pull token still passes, at now + kLifetime
    // the push token fails. A lowercase "basic" scheme is accepted as well.
    EXPECT_EQ(grant.has_value(), c.accepted) << c.authorization << " at +" << c.at - now;
    if (grant) {
      EXPECT_EQ(grant->repository, "alice/web");
      EXPECT_EQ(grant->account_id, 7);
    } else {
      EXPECT_FALSE(why.empty());
      // The reason for a refusal must not contain the token itself.
      EXPECT_EQ(why.find(push), std::string::npos);
    }
  }
}

// Each case lists the actions expected on alice/web. Other repositories, unknown actions and the
// registry catalog never appear, and a pull grant never gains push.
TEST(ImageTokens, AccessIsLimitedToTheRepositoryAndTheTokensKind) {
  ImageGrant push{1, "alice/web", true, 0}, pull{1, "alice/web", false, 0};
  struct Case {
    const ImageGrant& grant;
    std::vector<std::string> scopes;
    std::vector<std::string> actions;  // on alice/web; empty: no access at all
  } cases[] = {
      {push, {"repository:alice/web:push,pull"}, {"push", "pull"}},
      {push, {"repository:alice/web:pull"}, {"pull"}},
      {pull, {"repository:alice/web:push,pull"}, {"pull"}},
      {pull, {"repository:alice/web:push"}, {}},
      {push, {"repository:bob/web:push,pull"}, {}},
      {push, {"repository:alice/web2:pull"}, {}},
      {push, {"repository:alice/web:delete,*"}, {}},
      {push, {"registry:catalog:*"}, {}},
      {push, {"repository:alice/web:pull", "repository:alice/web:push,pull"}, {"pull", "push"}},
      {push, {"repository:bob/web:pull", "repository:alice/web:push"}, {"push"}},
      {push, {}, {}},
  };
  for (const auto& c : cases) {
    auto access = GrantedAccess(c.grant, c.scopes);
    std::string scopes;
    for (const auto& s : c.scopes) scopes += s + " ";
    if (c.actions.empty()) {
      EXPECT_TRUE(access.empty()) << scopes;
      continue;
    }
    // Two scopes naming the same repository merge into one entry whose actions follow the order
    // they were first asked for, as the pull-then-push case shows.
    ASSERT_EQ(access.size(), 1u) << scopes;
    EXPECT_EQ(access[0].type, "repository");
    EXPECT_EQ(access[0].name, "alice/web");
    EXPECT_EQ(access[0].actions, c.actions) << scopes;
  }
}

// The claims carry issuer, audience and exp exactly as passed, an nbf no later than now, the
// access list in registry form and a non-empty jti.
TEST(ImageTokens, ClaimsNameIssuerAudienceLifetimeAndAccess) {
  auto claims = nlohmann::json::parse(RegistryClaims(
      "zephd", "zephd-registry", "account-1", {{"repository", "alice/web", {"pull"}}}, 5000,
      5300));
  EXPECT_EQ(claims["iss"], "zephd");
  EXPECT_EQ(claims["aud"], "zephd-registry");
  EXPECT_EQ(claims["exp"], 5300);
  EXPECT_LE(claims["nbf"].get<int64_t>(), 5000);
  EXPECT_EQ(claims["access"],
            nlohmann::json::parse(
                R"([{"type":"repository","name":"alice/web","actions":["pull"]}])"));
  EXPECT_FALSE(claims["jti"].get<std::string>().empty());
}

}  // namespace
}  // namespace zeph::zephd
