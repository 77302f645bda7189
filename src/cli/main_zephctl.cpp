// zephctl entry point.
#include <malloc.h>

#include "cli/tree.h"

int main(int argc, char** argv) {
  // One command per process: memory a command frees is better kept for its next allocation
  // than handed back and faulted in again, and large buffers come from the same reused heap.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 16 << 20);
  return zeph::cli::runMain(argc, argv);
}
