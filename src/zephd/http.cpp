// Plain request and answer values.
#include "zephd/http.h"

#include <unistd.h>

#include "base/json_text.h"

namespace zeph::zephd {

StreamTakeover::StreamTakeover(int fd, std::string early_bytes, std::string stream_name,
                               std::function<void()> end)
    : early(std::move(early_bytes)), name(std::move(stream_name)), on_end(std::move(end)),
      fd_(fd) {}

StreamTakeover::~StreamTakeover() {
  // The socket is closed before on_end runs, and only if TakeFd has not taken it.
  if (fd_ >= 0) ::close(fd_);
  if (on_end) on_end();
}

// Leaves -1 behind so the destructor skips close; the caller now owns the descriptor.
int StreamTakeover::TakeFd() { return std::exchange(fd_, -1); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Only ASCII A to Z fold; other bytes must match exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

static std::string_view findHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                                   std::string_view name, bool* found) {
  // The first header whose name matches wins, so a repeated header yields its earliest value.
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name)) {
      // found is optional; Header passes null, while HasHeader needs it to tell an empty value
      // from an absent header.
      if (found) *found = true;
      return v;
    }
  }
  if (found) *found = false;
  return {};
}

std::string_view Request::Header(std::string_view name) const {
  return findHeader(headers, name, nullptr);
}

bool Request::HasHeader(std::string_view name) const {
  bool found = false;
  findHeader(headers, name, &found);
  return found;
}

void Response::SetHeader(std::string name, std::string value) {
  for (auto& [k, v] : headers) {
    // Replacing keeps the existing header's name as spelled, and only the first match is changed.
    if (EqualsIgnoreCase(k, name)) {
      v = std::move(value);
      return;
    }
  }
  // With no match the header is appended after the others.
  headers.emplace_back(std::move(name), std::move(value));
}

std::string_view Response::Header(std::string_view name) const {
  return findHeader(headers, name, nullptr);
}

Response JsonTextResponse(std::string text) {
  Response r;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(text);
  return r;
}

Response JsonResponse(const nlohmann::ordered_json& value) {
  return JsonTextResponse(EncodeJson(value));
}

Response EmptyResponse() { return Response{}; }

Response ErrorResponse(int status, std::string_view word, std::string_view desc) {
  // ordered_json keeps "error" before "desc" in the encoded body.
  nlohmann::ordered_json body = {{"error", std::string(word)}, {"desc", std::string(desc)}};
  Response r = JsonResponse(body);
  r.status = status;
  return r;
}

}  // namespace zeph::zephd
