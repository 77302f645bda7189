// images: the container images available to the user.
#include "commands/format.h"
#include "commands/handlers.h"

namespace zeph::commands {

// Asks the controller for the images, wrapping a failure with the request id through rpcFailure.
// Prints them as JSON when that is asked for, else as a table whose Ctime cells come from
// FormatTableTime.
Error listImageRun(const Command&, const Args&) {
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;
  Slice<api::Image> images;
  if (Error err = rc.client->ListImages(rc.ctx, &images)) return rpcFailure(rc, err);
  if (output::TryPrintJson(images)) return nullptr;

  std::string table = tableRow({"Name", "Tag", "Ctime"});
  for (const api::Image& img : images) {
    table += tableRow({img.Name, img.Tag, FormatTableTime(img.Ctime)});
  }
  printTable(table);
  return nullptr;
}

}  // namespace zeph::commands
