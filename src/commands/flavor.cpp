// flavor: the machine sizes with their CPU, memory and GPU.
#include <algorithm>

#include "commands/format.h"
#include "commands/handlers.h"

namespace zeph::commands {

// Asks the controller for the flavors and prints them as JSON when that is asked for, else as a
// table. The Gpu column appears only when at least one flavor has a non-empty Gpu. A flavor with
// Cpu 2 and Mem 4096 shows "2X" and "4096MB".
Error flavorsRun(const Command&, const Args&) {
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;
  Slice<api::Flavor> flavors;
  if (Error err = rc.client->ListFlavors(rc.ctx, &flavors)) return rpcFailure(rc, err);

  bool anyGpu = std::any_of(flavors.begin(), flavors.end(),
                            [](const api::Flavor& f) { return !f.Gpu.empty(); });
  if (output::TryPrintJson(flavors)) return nullptr;

  std::string table = anyGpu ? tableRow({"Name", "Cpu", "Mem", "Gpu"})
                             : tableRow({"Name", "Cpu", "Mem"});
  for (const api::Flavor& f : flavors) {
    std::string cpu = std::to_string(f.Cpu) + "X";
    std::string mem = std::to_string(f.Mem) + "MB";
    table += anyGpu ? tableRow({f.Name, cpu, mem, f.Gpu}) : tableRow({f.Name, cpu, mem});
  }
  printTable(table);
  return nullptr;
}

}  // namespace zeph::commands
