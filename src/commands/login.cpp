// The login and logout commands.
#include "commands/login.h"

#include <unistd.h>

#include <cerrno>

#include "commands/client_setup.h"
#include "commands/handlers.h"
#include "commands/vars.h"
#include "creds/env_keys.h"
#include "creds/store.h"
#include "output/errors.h"
#include "output/qlogger.h"
#include "term/password.h"

namespace zeph::commands {
namespace {

// Shown only when the keys will be prompted for, that is, with no options and no positional pair.
constexpr const char* kIntro =
    "Login with your access key and secret key to proceed with app.\n"
    "If you don't have the required credentials, navigate to " ZEPHCTL_CONSOLE_KEYS_URL
    " to create one.";

// Trims whitespace at both ends; " ak\n" becomes "ak", and an all-space string becomes "".
std::string trimSpace(const std::string& s) {
  constexpr const char* kSpace = " \t\n\v\f\r";
  size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

// Reads up to and including the next line feed. Reads one byte at a time so that nothing after
// the line is taken from standard input: the secret key prompt reads the same descriptor.
bool readLine(int fd, std::string* line) {
  // Returns false on end of input or a read error, even when part of a line was read; an
  // interrupted read is retried.
  line->clear();
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line->push_back(c);
    if (c == '\n') return true;
  }
}

// Fills *ak and *sk from the options, the positional words or the prompts.
Error chooseKeys(const Args& args, std::string* ak, std::string* sk) {
  // Both options given: they are used trimmed, and any positional words are ignored.
  if (!username.empty() && !password.empty()) {
    *ak = trimSpace(username);
    *sk = trimSpace(password);
    return nullptr;
  }
  // Two positional words are used only when neither option is set, and they are not trimmed.
  if (username.empty() && password.empty() && args.size() == 2) {
    *ak = args[0];
    *sk = args[1];
    return nullptr;
  }
  // Otherwise each key missing from the options is prompted for, so a lone --ak still asks for the
  // secret key.
  std::string answer;
  if (username.empty()) {
    // The answer ends with its line break, which trimSpace removes.
    if (Error err = usrFromCommandline(&answer)) return err;
    *ak = trimSpace(answer);
  } else {
    *ak = trimSpace(username);
  }
  if (password.empty()) {
    if (Error err = pwdFromCommandline(&answer)) return err;
    *sk = trimSpace(answer);
  } else {
    *sk = trimSpace(password);
  }
  return nullptr;
}

// With keys in the environment the credential file is left alone: login and logout only say so.
// Answers whether that is the case (or the error of a half-given pair).
Error keysInEnvironment(bool* in_env) {
  // The key values are discarded; only whether the environment supplies them matters here.
  std::string ak, sk;
  return creds::KeysFromEnvironment(in_env, &ak, &sk);
}

std::string environmentNote(const char* what) {
  return std::string("The keys come from ") + creds::kAccessKeyEnv + " and " +
         creds::kSecretKeyEnv + " in the environment; " + what;
}

}  // namespace

Error usrFromCommandline(std::string* out) {
  output::logger().Print("Access key: ");
  // On failure the partial line is cleared, so the caller never sees a half-read key.
  if (!readLine(STDIN_FILENO, out)) {
    out->clear();
    return output::newAppCliError(output::kErrLocal, "Failed to read email from command-line.");
  }
  return nullptr;
}

Error pwdFromCommandline(std::string* out) {
  output::logger().Print("Secret key: ");
  // Any non-null result of readPassword counts as failure.
  if (term::readPassword(STDIN_FILENO, STDOUT_FILENO, out)) {
    return output::newAppCliError(output::kErrLocal, "Failed to read password from command-line.");
  }
  return nullptr;
}

Error runLoginCmd(const Args& args) {
  bool in_env = false;
  // An environment with only one of the two keys fails here, before anything is printed.
  if (Error err = keysInEnvironment(&in_env)) return err;
  if (in_env) {
    // A plain login with environment keys only informs. Any keys given on the command line are
    // refused, because they would not be used.
    if (username.empty() && password.empty() && args.size() != 2) {
      output::logger().Print(environmentNote("nothing to log in, no key file written."));
      return nullptr;
    }
    return output::newAppCliError(output::kErrLocal,
                                  environmentNote("unset both to store other keys with login."));
  }
  if (args.size() != 2 && username.empty() && password.empty()) output::logger().Print(kIntro);
  std::string ak, sk;
  if (Error err = chooseKeys(args, &ak, &sk)) return err;
  // The chosen keys go back into the option values and are saved before the ListRegions check, so
  // a refused check leaves them stored.
  username = ak;
  password = sk;
  if (Error err = creds::SaveDigestAuth(ak, sk, creds::kAppName)) return err;
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;
  Slice<api::Region> regions;
  // Any ListRegions error, whatever its cause, is reported as "Invalid ak sk" with code
  // kErrRefused and the request id.
  if (rc.client->ListRegions(rc.ctx, &regions)) {
    return std::make_shared<output::appCliError>(rc.logger->ReqId(), output::kErrRefused,
                                                 "Invalid ak sk");
  }
  output::logger().Print("login success");
  return nullptr;
}

Error runLogoutCmd(const Args&) {
  bool in_env = false;
  if (Error err = keysInEnvironment(&in_env)) return err;
  if (in_env) {
    output::logger().Print(environmentNote("nothing to log out, no key file removed."));
    return nullptr;
  }
  // The removal error is printed on standard output, then replaced by the generic not-logged-in
  // error.
  if (Error err = creds::RemoveProperty(creds::kAppName, creds::kDigestAuthProperty)) {
    output::logger().Print(err->Text());
    return output::newAppCliError(output::kErrLocal, "haven't logged in yet");
  }
  return nullptr;
}

Error loginRun(const Command&, const Args& args) { return runLoginCmd(args); }

Error logoutRun(const Command&, const Args& args) { return runLogoutCmd(args); }

}  // namespace zeph::commands
