// A zephd Service on a temporary data folder, for handler tests without sockets: two accounts
// and a way to send them signed requests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/types.h"
#include "support/scoped_env.h"
#include "support/zephd_fixture.h"
#include "zephd/service.h"

namespace zeph::testing {

class ServiceHarness {
 public:
  explicit ServiceHarness(zephd::Settings settings = {}) {
    if (Error err = zephd::Store::Open(dir_.Path(), &store_)) {
      ADD_FAILURE() << ErrorText(err);
      return;
    }
    catalogue_ = zephd::DefaultCatalogue();
    svc.settings = settings;
    svc.settings.served_hosts.push_back(kHost);
    svc.store = store_.get();
    svc.catalogue = &catalogue_;
    svc.runtime = &runtime_;
    svc.CacheCatalogue();
    alice = addAccount("alice", "AKalice", "alice-secret");
    bob = addAccount("bob", "AKbob", "bob-secret");
  }

  /// A request as zephctl sends it, signed with `who`'s keys; JSON bodies get their type.
  zephd::Request Signed(const ZephdAccount& who, const std::string& method,
                        const std::string& target, const std::string& body = "") const {
    zephd::Request req;
    req.method = method;
    req.target = target;
    std::string type = body.empty() ? "" : "application/json";
    req.headers = {{"Host", kHost}, {"User-Agent", "test"}};
    if (!type.empty()) req.headers.emplace_back("Content-Type", type);
    if (!body.empty()) req.headers.emplace_back("Content-Length", std::to_string(body.size()));
    req.headers.emplace_back("Authorization", ZephdFixture::Authorization(who, method, target,
                                                                          kHost, body, type));
    req.body = body;
    return req;
  }

  zephd::Response Do(const ZephdAccount& who, const std::string& method,
                     const std::string& target, const std::string& body = "") {
    return zephd::handle(Signed(who, method, target, body), svc);
  }

  /// The answer's body as JSON (null when it is not JSON).
  static api::Json Body(const zephd::Response& r) {
    api::Json j = api::Json::parse(r.body, nullptr, false);
    return j.is_discarded() ? api::Json() : j;
  }

  static constexpr const char* kHost = "zephd.test:7090";
  zephd::Service svc;
  ZephdAccount alice, bob;
  const std::string& Dir() const { return dir_.Path(); }

 private:
  ZephdAccount addAccount(const std::string& name, const std::string& ak, const std::string& sk) {
    zephd::Account a{0, name, ak, sk};
    if (Error err = store_->AddAccount(&a)) ADD_FAILURE() << ErrorText(err);
    return ZephdAccount{name, ak, sk};
  }
  TempDir dir_;
  std::unique_ptr<zephd::Store> store_;
  zephd::Catalogue catalogue_;
  zephd::RecordRuntime runtime_;
};

}  // namespace zeph::testing
