// zephctl entry point.
#include "cli/tree.h"

int main(int argc, char** argv) { return zeph::cli::runMain(argc, argv); }
