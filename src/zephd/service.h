// What request handling works with: settings, the store, the catalogue and the runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zephd/catalogue.h"
#include "zephd/http.h"
#include "zephd/registry.h"
#include "zephd/runtime.h"
#include "zephd/store.h"

namespace zeph::docker {
class Client;
}

namespace zeph::zephd {

class ExecSessions;
/// An empty set of terminal sessions (execs.cpp).
std::shared_ptr<ExecSessions> NewExecSessions();

/// Operator settings of a serving zephd.
struct Settings {
  /// Largest replica count a deployment may ask for.
  int64_t max_replicas = 20;
  /// Entries get the domain APP.REGION.base_domain.
  std::string base_domain = "zeph.localhost";
  /// Largest request body accepted; larger ones get 413.
  size_t max_body = 1 << 20;
  /// The Host values requests may carry ("name" or "name:port"): the listen address and the
  /// names given with --public-host. Any other Host is refused with 400 before the signature is
  /// checked, since a signature covers the host it was made for.
  std::vector<std::string> served_hosts;
};

/// The shared state of request handling. Handlers lock store->Mutex() around store use.
struct Service {
  Settings settings;
  Store* store = nullptr;
  const Catalogue* catalogue = nullptr;
  Runtime* runtime = nullptr;
  /// The Docker daemon behind a Docker runtime; null with the record runtime.
  docker::Client* docker = nullptr;
  /// The terminal sessions handed out and not yet ended, with the calls to `docker` they make.
  std::shared_ptr<ExecSessions> execs = NewExecSessions();
  /// The image registry, or null when it is not available; `registry_problem` then says why.
  ImageRegistry* registry = nullptr;
  std::string registry_problem = "the image registry is not set up";
  /// Answers that never change while serving, encoded once.
  std::string regions_json;
  std::string flavors_json;

  /// Fills the cached answers from the catalogue; call once the catalogue is set.
  void CacheCatalogue();
};

/// Handles one complete request: checks its signature, routes it and answers. Every answer
/// carries X-Reqid (the client's when it is well formed, else a fresh one). Never throws.
Response handle(const Request& req, Service& svc);

}  // namespace zeph::zephd
