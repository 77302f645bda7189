// The attach command: an exec session on the instance, a connection of its own upgraded into a
// raw byte stream, and the terminal relayed over it.
#include <unistd.h>

#include <chrono>
#include <memory>

#include "api/signing.h"
#include "api/stream_conn.h"
#include "api/trace.h"
#include "api/url.h"
#include "commands/client_setup.h"
#include "commands/exec_relay.h"
#include "commands/format.h"
#include "commands/handlers.h"
#include "commands/vars.h"
#include "api/error_info.h"
#include "output/errors.h"
#include "term/raw_mode.h"

namespace zeph::commands {

namespace {

// Closes the stream on every way out of the handler.
struct CloseOnReturn {
  // Shared ownership because the relay arguments hold the same stream; the destructor closes it as
  // the handler returns, which per the relay's rule also stops a copy task still waiting on it.
  std::shared_ptr<api::StreamConn> conn;
  ~CloseOnReturn() {
    if (conn) conn->Close();
  }
};

}  // namespace

// The steps run in order: client, keys, flags, exec session, a fresh connection, the upgrade
// request, and finally the terminal relay. Each failure returns before the later steps, so an exec
// session exists only once the flags have been checked.
Error attachRun(const Command&, const Args& args) {
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;
  std::string ak = rc.ctx.Value("ak");
  std::string sk = rc.ctx.Value("sk");
  // The keys are read back from the context because the upgrade request is signed here by hand; an
  // empty key gets the same login message that obtainReqClient gives.
  if (ak.empty() || sk.empty()) {
    return output::newAppCliError(output::kErrNoCredentials,
                                  "Please login with access key/secret key first.");
  }
  const std::string& app = args.at(0);
  const std::string endpoint = getEnv();
  // The flags are checked only after the client is obtained, so missing credentials are reported
  // ahead of missing flags.
  if (attachArgs.region.empty() || attachArgs.instId.empty()) {
    return output::usageError("Missing flags --region or --instance");
  }

  std::string exec_id;
  if (Error err = rc.client->CreateExec(rc.ctx, app, attachArgs.region, attachArgs.instId,
                                        &exec_id)) {
    return rpcFailure(rc, err);
  }

  api::DialTarget target;
  std::unique_ptr<api::StreamConn> dialled;
  // A failure to resolve the endpoint or to open the stream gives one local error naming the
  // endpoint.
  Error dial_err = api::dialTargetOf(endpoint, &target);
  if (!dial_err) dial_err = api::dialStream(target, &dialled);
  if (dial_err) {
    return output::newAppCliError(output::kErrLocal,
                                  "Connecting to " + endpoint + ": " + dial_err->Text());
  }
  // From here on, every return closes the dialled stream.
  CloseOnReturn closer{std::shared_ptr<api::StreamConn>(std::move(dialled))};

  unsigned short cols = 0, rows = 0;
  // The window size of standard output goes into the start URL. A failure here ends the command
  // before anything is sent on the stream.
  if (Error err = term::WindowSize(STDOUT_FILENO, &cols, &rows)) {
    return output::newAppCliError(output::kErrLocal, "CLI: " + err->Text());
  }
  // For an 80-column, 24-row terminal, the text handed to QueryEscape is w=80&h=24, escaped as one
  // piece.
  std::string query =
      api::QueryEscape("w=" + std::to_string(cols) + "&h=" + std::to_string(rows));
  api::Request req;
  req.method = "POST";
  req.url = endpoint + "/v1/applications/" + api::PathEscape(app) + "/regions/" +
            api::PathEscape(attachArgs.region) + "/instances/" +
            api::PathEscape(attachArgs.instId) + "/exec/" + api::PathEscape(exec_id) +
            "/start?" + query;
  api::UrlParts parsed;
  if (Error err = api::ParseUrl(req.url, &parsed)) {
    return output::newAppCliError(output::kErrLocal, "CLI: " + err->Text());
  }
  std::string token = api::mkAuthToken(ak, sk, req);  // before the upgrade headers exist
  req.header.Set("Connection", "Upgrade");
  req.header.Set("Upgrade", "tcp");
  req.header.Set("Authorization", token);

  api::Response resp;
  auto started = std::chrono::steady_clock::now();
  // The exchange runs on the dialled stream itself, so after a 101 reply the same connection
  // carries the raw terminal bytes.
  Error up_err = api::exchangeUpgrade(*closer.conn, req, &resp);
  // The trace runs before any error check, so failed and refused upgrades are traced as well.
  api::traceRoundTrip(req, &resp, up_err, started, resp.status != 101);
  if (up_err) {
    return output::newAppCliError(output::kErrLocal, "failed building connection: " + up_err->Text());
  }
  // Any reply other than 101 becomes a refusal carrying the request id and description taken from
  // the response.
  if (resp.status != 101) {
    auto info = api::ResponseError(resp);
    return std::make_shared<output::appCliError>(info->Reqid, output::kErrRefused, info->Desc);
  }

  // The relay also gets the client and context so that it can send resize calls for this exec
  // session.
  StartExecArgs relay;
  relay.App = app;
  relay.Region = attachArgs.region;
  relay.InstId = attachArgs.instId;
  relay.ExecId = exec_id;
  relay.Conn = closer.conn;
  relay.Client = rc.client;
  relay.Ctx = rc.ctx;
  // StartExec returns only after the relay has ended; closer then closes the stream.
  return StartExec(relay);
}

}  // namespace zeph::commands
