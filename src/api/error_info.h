// The call layer's record of an error answer, and how it is read from an answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_message.h"
#include "base/error.h"

namespace zeph::api {

/// An answer other than 200. Text() is Err, or the standard reason phrase of Code when Err is
/// empty (404 -> "Not Found").
class ErrorInfo : public ErrorBase {
 public:
  std::string Err;                   // "error": the server's error word
  std::string Desc;                  // "desc"
  std::string Reqid;                 // "reqid": the answer's X-Reqid
  std::vector<std::string> Details;  // "details": the answer's X-Log values
  int64_t Code = 0;                  // "code": the status

  std::string Text() const override;
  const std::string& ErrorDesc() const { return Desc; }
  int64_t HttpCode() const { return Code; }
  /// The record as compact JSON with the keys error, desc, reqid, details, code.
  std::string ErrorDetail() const;
};

/// The standard reason phrase of an HTTP status ("Not Found"), empty for an unknown status.
std::string StatusText(int64_t code);

/// The ErrorInfo of an answer: Reqid, Details and Code from the answer; Err and Desc from the
/// body (parseError) only when the status is above 299, the announced length is not 0 and the
/// first Content-Type contains "application/json".
std::shared_ptr<const ErrorInfo> ResponseError(const Response& resp);

/// Error word and description of an error body: "error" and "desc" when "error" is a JSON text;
/// otherwise the whole body as the word and an empty description.
void parseError(std::string_view body, std::string* err, std::string* desc);

}  // namespace zeph::api
