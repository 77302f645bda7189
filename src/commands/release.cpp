// The release group: write a descriptor template, build a release from a descriptor, list
// releases.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_error.h"
#include "commands/format.h"
#include "commands/handlers.h"
#include "commands/vars.h"
#include "output/errors.h"
#include "output/qlogger.h"
#include "output/render.h"

namespace zeph::commands {

namespace {

// Both the written template and the descriptor read back use this bare name inside the working
// directory.
constexpr const char* kSpecFileName = "tarn.yaml";

// The descriptor written by `release mkconfig`. Read back untouched it names a release
// release-name of image you-app:1.0 on flavor C1M1 listening on port 9100.
constexpr const char* kDefaultSpec = R"(
---
name: release-name # the name of this release
image: you-app:1.0 # the image to run, with its tag; `zephctl images` lists the available ones
desc:  # a description, optional
flavor: C1M1 # the machine size of each instance, each with its own price per instance; `zephctl flavor` lists them
port: 9100 #OPTIONAL
health_check:
  # path: "/health" # URL path the platform requests to decide whether an instance is alive; status 200 is enough
  # timeout: 3 # seconds between two checks, 3 by default
  # remove the comment marks of the two lines above if your instance answers the check
env:  # environment variables set when the application starts; "global" for every region, "z0" for region z0 only
  # - key: ENV_KEY
  #   value: ENV_VALUE
log_file_paths:  # OPTIONAL, paths of your logs; logs under them are collected, and collected logs there are cleaned up automatically
  # - "/path1"
  # - "/path2/log"
command:
  # - "/bin/sh"
args:
  # - "-c"
  # - "while true; do echo hello; sleep 10;done"
)";

// Joins the operation, the path and the C library text for errnum, in the form "open <path>:
// <reason>".
std::string systemError(const std::string& op, const std::string& path, int errnum) {
  return op + " " + path + ": " + std::strerror(errnum);
}

// The working directory as an absolute path.
Error workingDir(std::string* out) {
  // A directory path longer than the buffer makes getcwd fail, which is reported as "getwd:
  // <reason>".
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return Errorf(std::string("getwd: ") + std::strerror(errno));
  *out = buf;
  return nullptr;
}

std::string specPath(const std::string& dir) {
  // Avoids a double slash at the root: "/" gives "/tarn.yaml", and "/home/u" gives
  // "/home/u/tarn.yaml".
  return dir == "/" ? dir + kSpecFileName : dir + "/" + kSpecFileName;
}

// Writes the template: a new file gets mode 0600, an existing one is truncated and keeps its mode.
Error writeSpec(const std::string& path) {
  // Opens the bare file name relative to the current directory, so the caller must chdir first;
  // path only labels the messages.
  int fd = ::open(kSpecFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Errorf(systemError("open", path, errno));
  std::string_view rest(kDefaultSpec);
  while (!rest.empty()) {
    // write may take fewer bytes than asked, so the loop advances by n until the whole template is
    // written.
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which could overwrite it.
      int e = errno;
      ::close(fd);
      return Errorf(systemError("write", path, e));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // A failing close is reported too, since a write error may surface only there.
  if (::close(fd) != 0) return Errorf(systemError("close", path, errno));
  return nullptr;
}

// Reads the whole descriptor; `missing` tells a file that does not exist from other failures.
Error readSpec(const std::string& path, std::string* text, bool* missing) {
  Error err = ReadWholeFile(path, text);
  auto failed = As<PathError>(err);
  *missing = failed && failed->Errno() == ENOENT;
  if (failed) return Errorf(systemError(failed->Op(), path, failed->Errno()));
  return err;
}

// Env, HealthCk and LogFilePaths are shown as JSON cells, and Command and Args in bracket form;
// printTable aligns the rows.
std::string releaseSummary(const std::string& app, const api::CreateReleaseArgs& r) {
  std::string block = "Build success, Release info:\n";
  block += tableRow({"App:", app});
  block += tableRow({"Name:", r.Name});
  block += tableRow({"Image:", r.Image});
  block += tableRow({"Flavor:", r.Flavor});
  block += tableRow({"Desc:", r.Desc});
  block += tableRow({"Env:", output::jsonCell(api::ToJson(r.Env))});
  block += tableRow({"HealthCheck:", output::jsonCell(api::ToJson(r.HealthCk))});
  block += tableRow({"LogFilePaths:", output::jsonCell(api::ToJson(r.LogFilePaths))});
  block += tableRow({"Command:", bracketForm(r.Command)});
  block += tableRow({"Args:", bracketForm(r.Args)});
  return block;
}

}  // namespace

Error makeConfig(const Command&, const Args&) {
  // chdir changes the working directory of the whole process for the rest of the run, which
  // writeSpec relies on.
  if (::chdir(mkRelConfigPath.c_str()) != 0) {
    int e = errno;
    return output::usageError("invalid path: \"" + mkRelConfigPath +
                              "\", err: " + systemError("chdir", mkRelConfigPath, e) + " ");
  }
  std::string dir;
  if (Error err = workingDir(&dir)) return err;
  std::string path = specPath(dir);
  auto& out = output::logger();
  out.Print("write default spec to " + path + "\n");
  // The template is printed before it is written, so it appears even when the write then fails.
  out.Print(std::string("\n-----content-----") + kDefaultSpec + "----------\n");
  return writeSpec(path);
}

Error createRelease(const Command&, const Args& args) {
  const std::string& app = args.at(0);
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;
  // The client is obtained before the directory change, so a login problem is reported before any
  // file problem.
  if (::chdir(createRelConfig.c_str()) != 0) {
    return Errorf(systemError("chdir", createRelConfig, errno));
  }
  std::string dir;
  if (Error err = workingDir(&dir)) return err;
  std::string path = specPath(dir);
  auto& out = output::logger();
  out.Print("Use the config file of " + path);

  std::string text;
  bool missing = false;
  if (Error err = readSpec(path, &text, &missing)) {
    // A missing descriptor gets a usage error that points to mkconfig; other read errors are
    // returned as they are.
    if (missing) {
      return output::usageError("Missing tarn.yaml, run `" + cmdName +
                                " release --mkconfig <path>` to generate one.");
    }
    return err;
  }
  api::CreateReleaseArgs rel;
  if (Error err = api::FromYaml(text, &rel)) return err;
  // Every log path must start with '/'. The first empty or relative one is printed and stops the
  // command before the server is called.
  for (const std::string& p : rel.LogFilePaths) {
    if (p.empty() || p[0] != '/') {
      out.Print("invalid logpath `" + p + "`\n");
      return output::usageError("logpath(s) have to be absolute");
    }
  }

  if (Error err = rc.client->CreateRelease(rc.ctx, app, rel)) return rpcFailure(rc, err);
  printTable(releaseSummary(app, rel));
  // The port row appears only when it is nonzero and goes through its own printTable call, so it
  // is aligned apart from the summary.
  if (rel.Port != 0) printTable("Port:\t" + std::to_string(rel.Port));
  return nullptr;
}

Error listReleases(const Command&, const Args& args) {
  const std::string& app = args.at(0);
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;
  Slice<api::Release> releases;
  if (Error err = rc.client->GetReleases(rc.ctx, app, &releases)) return rpcFailure(rc, err);
  if (output::TryPrintJson(releases)) return nullptr;

  std::string table = tableRow({"Name", "Image", "Flavor", "Desc", "Port", "HealthCheck",
                                "LogFilePaths", "Env", "Command", "Args", "Ctime"});
  for (const api::Release& r : releases) {
    // HealthCk is optional; without it the cell stays empty.
    std::string health = r.HealthCk ? output::jsonCell(api::ToJson(*r.HealthCk)) : "";
    // Unlike the create summary, the listing shows Port even when it is 0.
    table += tableRow({r.Name, r.Image, r.Flavor, r.Desc, std::to_string(r.Port), health,
                       bracketForm(r.LogFilePaths), bracketForm(r.Env), bracketForm(r.Command),
                       bracketForm(r.Args), FormatTableTime(r.Ctime)});
  }
  printTable(table);
  return nullptr;
}

}  // namespace zeph::commands
