// The bodies of the login and logout commands and their two prompts.
#pragma once

#include <string>

#include "base/error.h"
#include "commands/handlers.h"

namespace zeph::commands {

/// Prints "Access key: " and reads one line from standard input, line break included. Fails
/// with appCliError -1 "Failed to read email from command-line." when input ends or fails first.
Error usrFromCommandline(std::string* out);

/// Prints "Secret key: " and reads the secret without echo. Fails with appCliError -1
/// "Failed to read password from command-line." on Ctrl-C, end of input, a read error or an
/// over-long answer.
Error pwdFromCommandline(std::string* out);

/// Chooses the keys (options, two positional words, or prompts), saves them, and checks them
/// with one ListRegions call: appCliError -2 "Invalid ak sk" with the request id when refused.
/// With keys in the environment it writes nothing: without keys it prints one line saying so,
/// with keys it fails (appCliError -1), since the given keys would not be used.
Error runLoginCmd(const Args& args);

/// Deletes the stored keys. When that fails, prints the reason on standard output and returns
/// appCliError -1 "haven't logged in yet". With keys in the environment it removes nothing and
/// prints one line saying so.
Error runLogoutCmd(const Args& args);

}  // namespace zeph::commands
