// The terminal relay of `attach`: the local terminal in raw mode, its bytes to the upgraded
// stream and the stream's bytes to the screen, and the remote window kept at the local size.
#pragma once

#include <memory>
#include <string>

#include "api/api_client.h"
#include "api/context.h"
#include "api/stream_conn.h"
#include "base/error.h"

namespace zeph::commands {

/// What the relay needs. The relay reads and writes Conn but does not close it.
struct StartExecArgs {
  std::string App;
  std::string Region;
  std::string InstId;
  std::string ExecId;
  std::shared_ptr<api::StreamConn> Conn;  // shared: a task left blocked may outlive the relay
  std::shared_ptr<api::apiClient> Client;
  api::Context Ctx;  // for the resize calls: the command's logger, no deadline
};

/// Relays until the stream ends, then restores the terminal. Fails only when standard input
/// cannot be put in raw mode (it is not a terminal); nothing was relayed then.
Error StartExec(const StartExecArgs& args);

/// Reads the window size of `out_fd` and sends it with ResizeExecTTY; a 0 by 0 window is not
/// sent. Returns the query's or the call's error.
Error resizeExecTty(const StartExecArgs& args, int out_fd);

}  // namespace zeph::commands
