// The request signature between its two ends: a request the client signs is accepted by zephd's
// check, the same request with another signature is refused, and any Authorization value is
// parsed or refused without harm.
//
// Input lines: method, request target, host, content type (empty for none), then header lines
// "Name: value" up to an empty line, then the body (none when absent). The check runs on what a
// client can send: a target of printable characters starting with "/", a host name with an
// optional port, header names of letters, digits and dashes, values without line breaks.
#include <string>

#include "api/http_message.h"
#include "api/signing.h"
#include "fuzz_scratch.h"
#include "zephd/auth.h"
#include "zephd/url.h"

namespace {

using namespace zeph;

bool AllOf(std::string_view s, bool (*ok)(unsigned char)) {
  for (unsigned char c : s) {
    if (!ok(c)) return false;
  }
  return true;
}
bool TargetChar(unsigned char c) { return c > 0x20 && c < 0x7f && c != '#'; }
bool HostChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
bool NameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}
bool ValueChar(unsigned char c) { return c >= 0x20 && c != 0x7f; }
bool MethodChar(unsigned char c) { return c >= 'A' && c <= 'Z'; }

bool SendableHost(std::string_view host) {
  size_t colon = host.find(':');
  std::string_view name = host.substr(0, colon);
  if (name.empty() || !AllOf(name, HostChar)) return false;
  if (colon == std::string_view::npos) return true;
  std::string_view port = host.substr(colon + 1);
  return !port.empty() && port.size() <= 5 && port[0] != '0' &&
         AllOf(port, [](unsigned char c) { return c >= '0' && c <= '9'; }) &&
         std::stoi(std::string(port)) <= 65535;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  std::string method(in.Field('\n')), target(in.Field('\n')), host(in.Field('\n'));
  std::string type(in.Field('\n'));
  std::vector<std::pair<std::string, std::string>> extra;
  for (std::string_view line = in.Field('\n'); !line.empty(); line = in.Field('\n')) {
    size_t colon = line.find(": ");
    extra.emplace_back(line.substr(0, colon),
                       colon == std::string_view::npos ? "" : line.substr(colon + 2));
  }
  std::string_view body = in.Rest();

  // Whatever a sender puts in the header is parsed or refused.
  std::string ak, sig;
  for (const auto& [name, value] : extra) {
    if (zephd::ParseAuthorization(value, &ak, &sig)) {
      FUZZ_CHECK("Vorta " + ak + ":" + sig == value, "parsed parts do not make the value");
    }
  }

  bool sendable = !method.empty() && AllOf(method, MethodChar) && target.size() > 0 &&
                  target[0] == '/' && AllOf(target, TargetChar) && SendableHost(host) &&
                  AllOf(type, ValueChar);
  for (const auto& [name, value] : extra) {
    sendable = sendable && !name.empty() && AllOf(name, NameChar) && AllOf(value, ValueChar) &&
               value.find_first_of(" \t") != 0 && value.find_last_of(" \t") + 1 != value.size() &&
               api::CanonicalHeaderKey(name) != "Authorization" &&
               api::CanonicalHeaderKey(name) != "Host" &&
               api::CanonicalHeaderKey(name) != "Content-Type" &&
               api::CanonicalHeaderKey(name) != "Content-Length" &&
               api::CanonicalHeaderKey(name) != "Transfer-Encoding";
  }
  if (!sendable) return 0;

  // The request as the client signs it...
  api::Request out;
  out.method = method;
  out.url = "http://" + host + target;
  if (!type.empty()) out.header.Set("Content-Type", type);
  for (const auto& [name, value] : extra) out.header.Add(name, value);
  if (!body.empty()) {
    out.body = std::string(body);
    out.content_length = static_cast<int64_t>(body.size());
  }
  std::string token = api::mkAuthToken(fuzz::kAccessKey, fuzz::kSecretKey, out);
  if (token.empty()) return 0;  // not a URL the client sends

  // ...and as zephd receives it.
  zephd::Request in_req;
  in_req.method = method;
  in_req.target = target;
  in_req.headers.emplace_back("Host", host);
  for (const auto& [name, value] : out.header.Items()) in_req.headers.emplace_back(name, value);
  if (!body.empty()) in_req.headers.emplace_back("Content-Length", std::to_string(body.size()));
  in_req.headers.emplace_back("Authorization", token);
  in_req.body = std::string(body);
  std::string_view raw_path = std::string_view(target).substr(0, target.find('?'));
  std::string_view raw_query =
      raw_path.size() == target.size() ? "" : std::string_view(target).substr(raw_path.size() + 1);
  auto decoded_path = zephd::PercentDecode(raw_path, false);
  if (!decoded_path) return 0;  // zephd refuses the target before any signature

  zephd::Service& svc = fuzz::FuzzService();
  std::string why;
  auto account = zephd::Authenticate(in_req, *decoded_path, raw_query, *svc.store, &why);
  FUZZ_CHECK(account && account->access_key == fuzz::kAccessKey,
             "a signed request is refused (" + why + "): " + token);
  std::string& sent = in_req.headers.back().second;
  sent.back() = sent.back() == 'A' ? 'B' : 'A';
  account = zephd::Authenticate(in_req, *decoded_path, raw_query, *svc.store, &why);
  FUZZ_CHECK(!account, "another signature is accepted: " + sent);
  return 0;
}
