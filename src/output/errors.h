// The tool's own error records: appCliError and rpcError, and the readable-message table.
#pragma once

#include <string>

#include "api/http_error.h"
#include "base/error.h"

namespace zeph::output {

/// Codes of appCliError.
enum : int64_t {
  kErrLocal = -1,    // the tool failed at its own part of the work
  kErrRefused = -2,  // the platform refused; shown with the request id
  kErrUsage = -3,    // missing or inconsistent arguments: message, empty line, help page
  kErrNoCredentials = -4,
};

/// The tool's own error. Text(): for code -2 "%s (Request ID: %s)", otherwise the message.
class appCliError : public ErrorBase {
 public:
  appCliError(std::string req_id, int64_t code, std::string message)
      : ReqID(std::move(req_id)), ErrCode(code), Message(std::move(message)) {}
  std::string Text() const override;
  std::string ReqID;
  int64_t ErrCode;
  std::string Message;
};

/// Shorthand for an appCliError without request id.
Error newAppCliError(int64_t code, std::string message);
/// Shorthand for a usage error (code -3).
Error usageError(std::string message);

/// A failed controller call as the user sees it: the HTTPError fields plus the request id.
/// Text(): "Error %s: %s (Request ID: %s)" with the description or the readable message.
class rpcError : public ErrorBase, public api::IHTTPError {
 public:
  rpcError(int64_t code, std::string err, std::string desc, std::optional<api::ExtraMap> extra,
           std::string req_id);
  int64_t Code() const override { return code_; }
  const std::string& Err() const override { return err_; }
  const std::string& Desc() const override { return desc_; }
  api::ExtraMap Extra() const override { return extra_ ? *extra_ : api::ExtraMap{}; }
  const std::string& ReqID() const { return req_id_; }
  std::string Text() const override;

 private:
  int64_t code_;
  std::string err_;
  std::string desc_;
  std::optional<api::ExtraMap> extra_;
  std::string req_id_;
};

/// Wraps any error of a controller call with the command's request id. An HTTPError has its
/// fields copied; any other error gives code 500 and its text as the error word.
Error newRPCErrorWithReqid(const Error& err, const std::string& req_id);

/// The friendlier message for a server error word, or the word unchanged.
std::string readableErrorMsg(const std::string& text);

}  // namespace zeph::output
