// zephd from the bytes a connection delivers to the answer: the HTTP reading of a session, the
// signature check, routing and every handler, on a real store with the recording runtime.
//
// Input: the bytes of one request. So that the fuzzer gets past the signature, a request whose
// Authorization value is the word "sign" gets the valid signature of the fuzz account instead.
#include <string>

#include "api/signature.h"
#include "fuzz_scratch.h"
#include "zephd/auth.h"
#include "zephd/server.h"
#include "zephd/url.h"

namespace {

using namespace zeph;

void SignInPlace(zephd::Request* req) {
  for (auto& [name, value] : req->headers) {
    if (!zephd::EqualsIgnoreCase(name, "Authorization") || value != "sign") continue;
    std::string_view target = req->target;
    std::string_view raw_path = target.substr(0, target.find('?'));
    std::string_view raw_query =
        raw_path.size() == target.size() ? "" : target.substr(raw_path.size() + 1);
    auto decoded_path = zephd::PercentDecode(raw_path, false);
    if (!decoded_path) return;
    value = api::AuthorizationValue(fuzz::kAccessKey, fuzz::kSecretKey,
                                    zephd::ReceivedSignParts(*req, *decoded_path, raw_query));
    return;
  }
}

bool HasHeader(const zephd::Response& r, std::string_view name) { return !r.Header(name).empty(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zephd::Service& svc = fuzz::FuzzService();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zephd::Request req;
  zephd::Response answer;
  switch (zephd::ReadRequest(bytes, svc.settings, &req, &answer)) {
    case zephd::ReadOutcome::kIncomplete: return 0;
    case zephd::ReadOutcome::kRefused:
      FUZZ_CHECK(answer.status >= 400 && answer.status < 500,
                 "a refusal with status " + std::to_string(answer.status));
      return 0;
    case zephd::ReadOutcome::kRequest: break;
  }
  SignInPlace(&req);
  answer = zephd::handle(req, svc);
  FUZZ_CHECK(answer.status >= 200 && answer.status < 600,
             "status " + std::to_string(answer.status));
  FUZZ_CHECK(HasHeader(answer, "X-Reqid"), "an answer without X-Reqid");
  if (answer.status >= 400) {
    // Error answers are JSON records with the error word and its description.
    FUZZ_CHECK(answer.Header("Content-Type") == "application/json",
               "error answer of type " + std::string(answer.Header("Content-Type")));
    auto j = nlohmann::json::parse(answer.body, nullptr, false);
    FUZZ_CHECK(j.is_object() && j["error"].is_string() && j["desc"].is_string(),
               "error answer body " + answer.body);
  }
  // A server crash aside, an internal error is a fault too: every input gets a proper answer.
  FUZZ_CHECK(answer.status != 500, "internal error: " + answer.body);
  return 0;
}
