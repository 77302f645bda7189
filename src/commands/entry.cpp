// entry list: the domains through which an application is reached in a region.
#include <openssl/sha.h>

#include <cstdio>

#include "commands/format.h"
#include "commands/handlers.h"
#include "commands/vars.h"

namespace zeph::commands {

namespace {

// Entries carry no identifier of their own. The cell shows the first eight hex digits of the
// SHA-1 of application, region and domain: the same entry shows the same id on every run and
// every machine, and two entries of one listing differ.
std::string entryID(const api::EntryItem& e, const std::string& app, const std::string& region) {
  std::string key = (e.Application.empty() ? app : e.Application) + "\n" +
                    (e.Region.empty() ? region : e.Region) + "\n" + e.Domain;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
  return hex;
}

}  // namespace

Error getEntry(const Command&, const Args& args) {
  const std::string& app = args.at(0);
  ReqClient rc;
  if (Error err = obtainReqClient(&rc)) return err;
  Slice<api::EntryItem> entries;
  if (Error err = rc.client->GetEntriesByApp(rc.ctx, app, entryRegion, &entries)) {
    return rpcFailure(rc, err);
  }
  std::string table = tableRow({"[ID]", "[Ctime]", "[Domain]"});
  for (const api::EntryItem& e : entries) {
    table += tableRow({entryID(e, app, entryRegion), FormatTableTime(e.Ctime), e.Domain});
  }
  printTable(table);
  return nullptr;
}

}  // namespace zeph::commands
