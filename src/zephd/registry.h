// The image registry behind zephd: a docker-registry process on a loopback port, storing under
// the data folder, with zephd as its token service. zephd starts it, restarts it when it dies
// and stops it on exit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/types.h"
#include "base/error.h"
#include "zephd/registry_token.h"

namespace zeph::zephd {

class ImageRegistry {
 public:
  /// The service and issuer names the registry expects in its tokens.
  static constexpr const char* kService = "zephd-registry";
  static constexpr const char* kIssuer = "zephd";
  /// The path of zephd's token endpoint (outside the signed /v1 routes).
  static constexpr const char* kTokenPath = "/registry/token";

  /// The docker-registry program on PATH, or empty when it is not installed.
  static std::string FindProgram();

  /// Prepares `dir` (signing key and certificate, configuration, storage) and starts `program`
  /// on a free loopback port, telling it to send clients to `realm` for tokens. Its output goes
  /// to `dir`/registry.log. Does not wait for it to accept connections.
  static Error Start(const std::string& program, const std::string& dir, const std::string& realm,
                     std::unique_ptr<ImageRegistry>* out);

  /// Stops the registry (and its supervision).
  ~ImageRegistry();
  ImageRegistry(const ImageRegistry&) = delete;
  ImageRegistry& operator=(const ImageRegistry&) = delete;

  /// "127.0.0.1:PORT".
  const std::string& Address() const { return address_; }
  TokenSigner& Signer() { return *signer_; }
  TokenBook& Tokens() { return tokens_; }

  /// Waits until the registry accepts connections; false after `limit`.
  bool WaitReady(std::chrono::milliseconds limit);

  /// The images of every repository under `prefix`/, names given without the prefix, oldest
  /// first.
  Error ListImages(const std::string& prefix, std::vector<api::Image>* out);

 private:
  ImageRegistry() = default;
  void supervise();
  pid_t spawn();

  std::string program_, dir_, config_path_, log_path_, address_;
  uint16_t port_ = 0;
  std::unique_ptr<TokenSigner> signer_;
  TokenBook tokens_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  pid_t pid_ = -1;
  std::thread supervisor_;
};

}  // namespace zeph::zephd
