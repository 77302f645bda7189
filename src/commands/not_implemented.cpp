// The honest failure of a command whose work is not built yet.
#include "commands/handlers.h"
#include "output/errors.h"

namespace zeph::commands {

Error notImplemented(const std::string& command) {
  return output::newAppCliError(output::kErrLocal, command + ": not implemented yet");
}

}  // namespace zeph::commands
