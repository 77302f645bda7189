// The Docker daemon's answers as the client reads them: the version answer, the image list, the
// minimum version and the error answers. Any body is decoded or refused with an error, and the
// decoders that read the same member agree on it.
//
// Input: one byte steers the error answer (API version, content type, status), the rest is the
// answer body.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "docker/answers.h"
#include "docker/exchange.h"
#include "fuzz_check.h"

namespace {

using namespace zeph;

constexpr const char* kVersions[] = {"1.20", "1.23", "1.24", "1.41", "", "v1.30x"};
constexpr const char* kPrefix = "Error response from daemon: ";

void CheckErrorAnswer(uint8_t steer, const std::string& body) {
  std::string version = kVersions[(steer & 7) % std::size(kVersions)];
  bool json_type = (steer & 8) != 0;
  int status = 400 + (steer >> 4);
  Error err = docker::AnswerError(status, std::to_string(status) + " Refused",
                                        json_type ? "application/json" : "text/plain",
                                        "http://docker/v1.24/images/json", body, version);
  FUZZ_CHECK(err != nullptr, "an error answer read as success");
  auto daemon = As<docker::DaemonError>(err);
  if (!daemon) {
    // Only a JSON error body that does not decode fails otherwise.
    FUZZ_CHECK(json_type && ErrorText(err).rfind("Error reading JSON: invalid JSON", 0) == 0,
               "error answer: " + ErrorText(err));
    return;
  }
  FUZZ_CHECK(daemon->Status() == status, "status " + std::to_string(daemon->Status()));
  std::string text = daemon->Text();
  if (body.empty()) {
    FUZZ_CHECK(text.rfind("Error: request returned " + std::to_string(status), 0) == 0, text);
    return;
  }
  FUZZ_CHECK(text.rfind(kPrefix, 0) == 0, text);
  std::string message = text.substr(std::string(kPrefix).size());
  static const char kSpace[] = " \t\r\n\v\f";
  FUZZ_CHECK(message.empty() || (std::string_view(kSpace).find(message.front()) == std::string::npos &&
                                 std::string_view(kSpace).find(message.back()) == std::string::npos),
             "message not trimmed: " + message);
  // A plain body is the message itself, only trimmed.
  if (!json_type) FUZZ_CHECK(body.find(message) != std::string::npos, "message " + message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  uint8_t steer = in.Byte();
  std::string body(in.Rest());

  nlohmann::json tree;
  bool is_json = docker::DecodeJsonAnswer(body, &tree) == nullptr;

  docker::VersionInfo version;
  Error version_err = docker::DecodeVersion(body, &version);
  std::string minimum = "unset";
  Error minimum_err = docker::DecodeMinAPIVersion(body, &minimum);
  FUZZ_CHECK((minimum_err == nullptr) == is_json, "minimum version: " + ErrorText(minimum_err));
  FUZZ_CHECK((version_err == nullptr) == (is_json && tree.is_object()),
             "version answer: " + ErrorText(version_err));
  if (!version_err) {
    FUZZ_CHECK(version.MinAPIVersion == minimum,
               "MinAPIVersion " + version.MinAPIVersion + " and " + minimum);
  }

  std::vector<docker::ImageSummary> images{{"stale"}};
  Error list_err = docker::DecodeImageList(body, &images);
  FUZZ_CHECK((list_err == nullptr) == (is_json && (tree.is_array() || tree.is_null())),
             "image list: " + ErrorText(list_err));
  if (!list_err) {
    FUZZ_CHECK(images.size() == (tree.is_array() ? tree.size() : 0),
               std::to_string(images.size()) + " images");
  }

  CheckErrorAnswer(steer, body);
  return 0;
}
