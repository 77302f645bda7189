// Definitions and defaults of the process-wide option values.
#include "commands/vars.h"

namespace zeph::commands {

// Default program name for texts; the parser replaces it with argv[0] when at least two arguments
// are given.
std::string cmdName = "zephctl";
std::string hostsConfigFile;
bool showVersion = false;
std::string output;
AttachArgs attachArgs;
std::string depReleaseName;
std::string depRegionName;
// -1 is the default of --expect_replicas.
int64_t depReplica = -1;
std::string depExpectAutoscaling;
std::string depID;
std::string entryRegion;
std::string instanceDeployID;
bool instanceAll = false;
std::string instanceRegionName;
std::string logSearchKeyword;
std::string logSearchRegion;
std::string logSearchRelease;
// Zero means not given; getLog rejects either bound left at 0.
int64_t logSearchFrom = 0;
int64_t logSearchTo = 0;
std::string logStdRegion;
std::string logStdInstanceID;
// Zero defaults for tail and byte limit are passed to the server unchanged.
int64_t logStdTail = 0;
int64_t logStdLimitBytes = 0;
std::string username;
std::string password;
RegisterArg registerArg;
std::string mkRelConfigPath;
std::string createRelConfig;

}  // namespace zeph::commands
