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

/// What failed, from an answer with a status outside 200-399: a DaemonError whose text is the
/// body (above API version 1.23 and of type application/json: the "message" of the JSON body),
/// or for an empty body the route that was refused. A JSON body that does not decode fails with
/// "Error reading JSON: ...".
Error DecodeErrorAnswer(int status, const std::string& status_text,
                        const std::string& content_type, const std::string& url,
                        const std::string& body, const std::string& version);

}  // namespace zeph::docker
