// Process-wide option values, written by the option parser before one handler runs.
#pragma once

#include <cstdint>
#include <string>

namespace zeph::commands {

/// The program name used in texts: argv[0] when there are at least two arguments, else "zephctl".
extern std::string cmdName;

extern std::string hostsConfigFile;  // --hosts_config (hidden, inherited)
extern bool showVersion;             // root --version/-v
extern std::string output;           // every --output/-o; only "json" has an effect

struct AttachArgs {
  std::string region;  // --region/-r
  std::string instId;  // --instance/-i
};
extern AttachArgs attachArgs;

extern std::string depReleaseName;        // deploy create --release/-r
extern std::string depRegionName;         // deploy * --region
extern int64_t depReplica;                // deploy create/update --expect_replicas/-e, default -1
extern std::string depExpectAutoscaling;  // deploy create --autoscaling (hidden, unused)
extern std::string depID;                 // deploy get/delete/update --id/-i

extern std::string entryRegion;  // entry list --region/-r

extern std::string instanceDeployID;    // instance list --deploy/-d
extern bool instanceAll;                // instance list --all/-a
extern std::string instanceRegionName;  // instance list --region

extern std::string logSearchKeyword;  // log --keyword/-k
extern std::string logSearchRegion;   // log, log recent --region
extern std::string logSearchRelease;  // log, log recent --release
extern int64_t logSearchFrom;         // log --from/-f
extern int64_t logSearchTo;           // log --to/-t
extern std::string logStdRegion;      // log std --region/-r
extern std::string logStdInstanceID;  // log std --instance_id/-i
extern int64_t logStdTail;            // log std --tail/-t
extern int64_t logStdLimitBytes;      // log std --limit_byte/-l

extern std::string username;  // login --ak/-u
extern std::string password;  // login --sk/-p

struct RegisterArg {
  std::string desc;  // register --description/-d
};
extern RegisterArg registerArg;

extern std::string mkRelConfigPath;  // release mkconfig --path/-p
extern std::string createRelConfig;  // release create --config/-c

}  // namespace zeph::commands
