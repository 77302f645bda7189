// Failed Boost assertions (kept only in builds without NDEBUG) throw instead of aborting, so that
// the connection whose input tripped one is closed and the process goes on.
#include <boost/assert.hpp>

#include <stdexcept>
#include <string>

namespace boost {

void assertion_failed_msg(char const* expr, char const* msg, char const* function,
                          char const* file, long line) {
  throw std::logic_error(std::string("internal check failed: ") + expr + (msg ? " (" : "") +
                         (msg ? msg : "") + (msg ? ")" : "") + " in " + function + " at " +
                         file + ":" + std::to_string(line));
}

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
  assertion_failed_msg(expr, nullptr, function, file, line);
}

}  // namespace boost
