// zephd entry point.
#include <sys/stat.h>

#include <iostream>
#include <string>
#include <vector>

#include "zephd/cli.h"

int main(int argc, char** argv) {
  // Everything zephd writes (database, journal, catalogue) is for its user alone.
  ::umask(077);
  std::vector<std::string> args(argv + 1, argv + argc);
  return zeph::zephd::Main(args, std::cout, std::cerr);
}
