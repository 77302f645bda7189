// Endpoint choice and construction of the controller client for one command.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api/api_client.h"
#include "api/context.h"
#include "base/error.h"

namespace zeph::commands {

/// What a command needs to call the platform.
struct ReqClient {
  std::shared_ptr<api::ReqLogger> logger;
  api::Context ctx;  // carries the logger, "ak" and "sk"
  std::shared_ptr<api::apiClient> client;
};

/// The controller endpoint: --hosts_config file, else ZEPHCTL_SERVER_HOST, else the built-in one.
/// A hosts file that cannot be read or decoded stops the process with status 2.
std::string getEnv();

/// A fresh request logger, the endpoint, the keys and a client. The keys come from
/// ZEPHCTL_ACCESS_KEY and ZEPHCTL_SECRET_KEY when both are set (the credential file is then not
/// read), else from the credential file. Fails when only one of the two variables is set, and
/// with appCliError -4 "Please login with access key/secret key first." when no usable
/// credentials are stored.
Error obtainReqClient(ReqClient* out);

/// Builds the client that obtainReqClient hands out from the keys and the endpoint.
using ClientFactory = std::function<std::shared_ptr<api::apiClient>(
    const std::string& ak, const std::string& sk, const std::string& endpoint)>;

/// Replaces the controller client that obtainReqClient builds (handler tests use a fake); a null
/// factory restores the controller client.
void setClientFactory(ClientFactory factory);

}  // namespace zeph::commands
