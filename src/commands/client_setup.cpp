// Endpoint choice and client set-up.
#include "commands/client_setup.h"

#include <cstdlib>

#include "api/client.h"
#include "base/json_decode.h"
#include "base/os_error.h"
#include "commands/handlers.h"
#include "commands/vars.h"
#include "creds/env_keys.h"
#include "creds/store.h"
#include "output/diag.h"
#include "output/errors.h"

namespace zeph::commands {
namespace {

// Distinct from the 0 or 1 that runMain answers.
constexpr int kHostsConfigExitStatus = 2;

// Never returns: a faulty hosts file ends the process inside getEnv, so the caller never sees an
// error value.
[[noreturn]] void stopOnHostsConfig(const std::string& what, const Error& err) {
  output::printDiag(what + " hostsConfigFile error: " + ErrorText(err));
  std::exit(kHostsConfigExitStatus);
}

std::shared_ptr<api::apiClient> controllerClient(const std::string& ak, const std::string& sk,
                                                 const std::string& endpoint) {
  api::Config config;
  config.AccessKey = ak;
  config.SecretKey = sk;
  config.Host = endpoint;
  return api::New(config);
}

// The function-local static holds the default from first use; setClientFactory assigns to this
// same object.
ClientFactory& clientFactory() {
  static ClientFactory factory = controllerClient;
  return factory;
}

}  // namespace

std::string getEnv() {
  // A set hosts file wins outright, even when the endpoint it yields is empty.
  if (!hostsConfigFile.empty()) {
    std::string content;
    if (Error err = ReadWholeFile(hostsConfigFile, &content)) stopOnHostsConfig("Read", err);
    std::string endpoint;
    if (Error err = DecodeTextMembers(content, "env", {{"application_controller", &endpoint}}))
      stopOnHostsConfig("Unmarshal", err);
    return endpoint;
  }
  // An empty variable counts as unset.
  const char* host = std::getenv("ZEPHCTL_SERVER_HOST");
  if (host != nullptr && *host != '\0') return host;
  return ZEPHCTL_PRODUCTION_ENDPOINT;
}

Error obtainReqClient(ReqClient* out) {
  *out = ReqClient{};
  auto logger = api::ReqLogger::NewDummy();
  api::Context ctx = api::Context::WithLogger(logger);
  std::string endpoint = getEnv();
  std::string ak, sk;
  bool from_env = false;
  if (Error err = creds::KeysFromEnvironment(&from_env, &ak, &sk)) return err;
  // A true result from LoadDigestAuth means the keys could not be loaded, whether the file is
  // missing or damaged; both become the login request.
  if (!from_env && creds::LoadDigestAuth(creds::kAppName, &ak, &sk)) {
    return output::newAppCliError(output::kErrNoCredentials,
                                  "Please login with access key/secret key first.");
  }
  // The factory is called only after the keys are found, so a failed login builds no client.
  out->client = clientFactory()(ak, sk, endpoint);
  // The keys also ride in the context because attach reads them back to sign its upgrade request.
  out->ctx = ctx.WithValue("ak", ak).WithValue("sk", sk);
  out->logger = std::move(logger);
  return nullptr;
}

void setClientFactory(ClientFactory factory) {
  clientFactory() = factory ? std::move(factory) : ClientFactory(controllerClient);
}

// This only proves that a client could be set up; the ReqClient it builds is thrown away.
Error preRunCheck(const Command&, const Args&) {
  ReqClient rc;
  return obtainReqClient(&rc);
}

}  // namespace zeph::commands
