// HTTP requests and answers as the call layer builds, signs, sends and reads them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeph::api {

/// Header fields in order. Names are stored in canonical form ("x-vorta-foo" -> "X-Vorta-Foo") and
/// compared without case; a name may carry several values.
class Header {
 public:
  /// First value of `name`, or the empty text.
  std::string Get(std::string_view name) const;
  /// Every value of `name`, in order.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  /// Replaces every value of `name` with `value`.
  void Set(std::string_view name, std::string value);
  /// Adds one more value.
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

/// One outgoing request. The body is held in memory.
struct Request {
  std::string method;
  std::string url;  // absolute http(s) URL
  Header header;
  std::optional<std::string> body;  // absent: the request has no body
  int64_t content_length = 0;       // bytes announced for the body; -1 when unannounced
  /// When set, sees the body of a 2xx answer each time more of it has arrived: the body so far
  /// (what it kept of it) and the length the answer announced (0 when it announced none). It
  /// answers how many leading bytes it no longer needs; they are dropped from the body, which
  /// then holds only what follows them.
  std::function<size_t(std::string_view so_far, size_t announced)> watch_body;
  /// Whether watch_body gives up bytes as it goes: no room for the whole body is then made ahead.
  bool watch_drops_body = false;
};

/// One answer, read to its end.
struct Response {
  int status = 0;
  Header header;
  std::string body;
  int64_t content_length = -1;  // announced length; -1 when unannounced
  std::string url;              // the URL that gave this answer (after redirects)
};

}  // namespace zeph::api
