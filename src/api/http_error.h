// The error record of controller operations: status, error word, description.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace zeph::api {

using ExtraMap = std::map<std::string, nlohmann::json>;

/// Operations shared by HTTPError and the command-level rpcError.
class IHTTPError {
 public:
  virtual ~IHTTPError() = default;
  virtual int64_t Code() const = 0;
  virtual const std::string& Err() const = 0;
  virtual const std::string& Desc() const = 0;
  /// A fresh copy of the extra map (empty when there is none).
  virtual ExtraMap Extra() const = 0;
  bool IsInvalidArgs() const { return Err() == "InvalidArgs"; }
  bool IsUnauthorized() const { return Err() == "Unauthorized"; }
  bool IsForbidden() const { return Err() == "Forbidden"; }
  bool IsNotFound() const { return Err() == "NotFound"; }
  bool IsConflict() const { return Err() == "Conflict"; }
  bool IsInternalError() const { return Err() == "InternalError"; }
};

/// Error answer of the controller. Text(): Err: %q Desc: %q Code: %d [Extra: map[k:v ...]].
class HTTPError : public ErrorBase, public IHTTPError {
 public:
  HTTPError(int64_t code, std::string err, std::string desc,
            std::optional<ExtraMap> extra = std::nullopt);
  int64_t Code() const override { return code_; }
  const std::string& Err() const override { return err_; }
  const std::string& Desc() const override { return desc_; }
  ExtraMap Extra() const override { return extra_ ? *extra_ : ExtraMap{}; }
  const std::optional<ExtraMap>& RawExtra() const { return extra_; }
  std::string Text() const override;

 private:
  int64_t code_;
  std::string err_;
  std::string desc_;
  std::optional<ExtraMap> extra_;
};

/// Writes a text as a double-quoted literal with backslash escapes, as %q does.
std::string Quote(const std::string& text);

}  // namespace zeph::api
