// ErrorInfo, reason phrases and the reading of error answers.
#include "api/error_info.h"

#include <map>
#include <nlohmann/json.hpp>

#include "base/json_text.h"

namespace zeph::api {

// An ErrorInfo whose body was not read (Err empty) reads as the reason phrase of its status: Code
// 404 gives "Not Found", and a status missing from the table gives the empty text.
std::string ErrorInfo::Text() const { return Err.empty() ? StatusText(Code) : Err; }

std::string ErrorInfo::ErrorDetail() const {
  // ordered_json keeps keys in the order they are set, so the text always lists error, desc,
  // reqid, details, code.
  nlohmann::ordered_json j;
  j["error"] = Err;
  j["desc"] = Desc;
  j["reqid"] = Reqid;
  // An answer with no X-Log values gives JSON null here rather than an empty array.
  j["details"] =
      Details.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(Details);
  j["code"] = Code;
  return EncodeJson(j);
}

std::string StatusText(int64_t code) {
  // The table is built once, on first use. Lookups are by exact status, so codes absent from it,
  // such as 306 or 419, get the empty text.
  static const std::map<int64_t, const char*> kPhrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  auto it = kPhrases.find(code);
  return it == kPhrases.end() ? "" : it->second;
}

void parseError(std::string_view body, std::string* err, std::string* desc) {
  // Both outputs are cleared first, so nothing left from a previous answer survives any path
  // below.
  err->clear();
  desc->clear();
  // With exceptions off, malformed text yields a discarded value. That value is not an object, so
  // it falls through to the whole-body case.
  nlohmann::json obj = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (obj.is_object()) {
    auto e = obj.find("error");
    // A missing or non-text "error" also falls through, so {"error":5} becomes a word holding the
    // whole body text. "desc" is read only when the word came from JSON.
    if (e != obj.end() && e->is_string()) {
      *err = e->get<std::string>();
      auto d = obj.find("desc");
      if (d != obj.end() && d->is_string()) *desc = d->get<std::string>();
      return;
    }
  }
  *err = std::string(body);
}

std::shared_ptr<const ErrorInfo> ResponseError(const Response& resp) {
  auto info = std::make_shared<ErrorInfo>();
  info->Reqid = resp.header.Get("X-Reqid");
  info->Details = resp.header.Values("X-Log");
  info->Code = resp.status;
  // A status of 299 or below, an announced length of 0, or any other media type leaves Err and
  // Desc empty, so Text() gives the reason phrase. An unannounced length (-1) still lets the body
  // be read. Example: 404, Content-Type "application/json; charset=utf-8", body {"error":"no such
  // entry"} gives Err "no such entry".
  if (resp.status > 299 && resp.content_length != 0 &&
      resp.header.Get("Content-Type").find("application/json") != std::string::npos) {
    parseError(resp.body, &info->Err, &info->Desc);
  }
  return info;
}

}  // namespace zeph::api
