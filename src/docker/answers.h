// What the client reads from the daemon's answers, apart from the progress stream: the version
// answer, the image list and the error answers, decoded from their bodies alone.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "docker/client.h"

namespace zeph::docker {

/// A JSON answer body; "invalid JSON in the daemon's answer: <the parser's words>" otherwise.
Error DecodeJsonAnswer(const std::string& body, nlohmann::json* out);

/// The answer of GET /version: its texts, empty where absent or not texts.
Error DecodeVersion(const std::string& body, VersionInfo* out);

/// The answer of GET /images/json: an array (or null, no images) of images.
Error DecodeImageList(const std::string& body, std::vector<ImageSummary>* out);

/// "MinAPIVersion" of the version answer; empty when the answer names none.
Error DecodeMinAPIVersion(const std::string& body, std::string* out);

// The error of an answer outside 200-399 is AnswerError (docker/exchange.h).

}  // namespace zeph::docker
