/*
 * Decodes the bodies of Docker daemon answers with nlohmann::json. A parse failure becomes a
 * single message with the library's bracketed tag removed. The version, image-list and
 * minimum-version readers take text members, and an absent or non-text member reads as empty.
 * AnswerError turns a failed answer into a DaemonError that carries the status; it takes the JSON
 * "message" member only when the API version is above 1.23 and the content type is
 * application/json, and uses the raw body otherwise.
 */
#include "docker/answers.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "docker/exchange.h"

namespace zeph::docker {
namespace {

using Json = nlohmann::json;

std::string trimSpace(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

std::string textMember(const Json& doc, const char* name) {
  // A non-object document and a missing or non-text member all give the empty text, so a partial
  // answer never fails to decode.
  auto it = doc.is_object() ? doc.find(name) : doc.end();
  return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

// Each "."-separated part read as a number, non-numbers as 0; answers -1, 0 or 1.
int compareVersions(std::string_view a, std::string_view b) {
  // The loop stops only when both versions are used up, so the shorter one is padded with zeros:
  // "1.24" against "1.24.0" gives 0, and "1.9" against "1.23" gives -1 because 9 < 23.
  while (!a.empty() || !b.empty()) {
    auto next = [](std::string_view* s) {
      size_t dot = s->find('.');
      std::string part(s->substr(0, dot));
      *s = dot == std::string_view::npos ? std::string_view() : s->substr(dot + 1);
      char* end = nullptr;
      long v = std::strtol(part.c_str(), &end, 10);
      // strtol must consume the whole part, so "23a" and the empty part both read as 0.
      return part.empty() || *end != '\0' ? 0L : v;
    };
    long x = next(&a), y = next(&b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

Error DecodeJsonAnswer(const std::string& body, Json* out) {
  try {
    *out = Json::parse(body);
    return nullptr;
  } catch (const std::exception& e) {
    // The parser's own words, without its "[json.exception...] " tag.
    std::string what = e.what();
    // The tag ends at the last "] " before the first blank, so "[json.exception.parse_error.101]
    // parse error ..." keeps only "parse error ...".
    size_t tag_end = what.rfind("] ", what.find(' '));
    if (what.rfind("[json.exception", 0) == 0 && tag_end != std::string::npos) {
      what.erase(0, tag_end + 2);
    }
    return Errorf("invalid JSON in the daemon's answer: " + what);
  }
}

Error DecodeVersion(const std::string& body, VersionInfo* out) {
  Json doc;
  if (Error err = DecodeJsonAnswer(body, &doc)) return err;
  if (!doc.is_object()) return Errorf("json: cannot unmarshal the version answer: not an object");
  *out = {textMember(doc, "Version"), textMember(doc, "ApiVersion"),
          textMember(doc, "MinAPIVersion")};
  return nullptr;
}

Error DecodeImageList(const std::string& body, std::vector<ImageSummary>* out) {
  Json doc;
  if (Error err = DecodeJsonAnswer(body, &doc)) return err;
  if (!doc.is_array() && !doc.is_null()) {
    return Errorf("json: cannot unmarshal the image list: not an array");
  }
  out->clear();
  // A null body iterates an empty array, so *out ends up empty without an error.
  for (const Json& image : doc.is_array() ? doc : Json::array()) {
    out->push_back({textMember(image, "Id")});
  }
  return nullptr;
}

Error DecodeMinAPIVersion(const std::string& body, std::string* out) {
  Json doc;
  if (Error err = DecodeJsonAnswer(body, &doc)) return err;
  *out = textMember(doc, "MinAPIVersion");
  return nullptr;
}

Error AnswerError(int status, const std::string& status_text, const std::string& content_type,
                  const std::string& url, const std::string& body, const std::string& version) {
  if (body.empty()) {
    return std::make_shared<DaemonError>(
        status, "Error: request returned " + status_text + " for API route and version " + url +
                    ", check if the server supports the requested API version");
  }
  std::string message = body;
  if (compareVersions(version, "1.23") > 0 && content_type == "application/json") {
    Json doc;
    if (Error err = DecodeJsonAnswer(body, &doc)) {
      return Errorf("Error reading JSON: " + ErrorText(err));
    }
    message = textMember(doc, "message");
  }
  return std::make_shared<DaemonError>(status, "Error response from daemon: " + trimSpace(message));
}

}  // namespace zeph::docker
