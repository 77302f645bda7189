// The answer decoders against each other: whatever the one-pass decoding takes, whole or while
// the answer arrives, must come out exactly as the tree decoding gives it, errors included.
//
// Input: one byte picks the record (the last pick is the joined standard output), one byte the
// way of decoding (its top two bits) and the size of the pieces the answer arrives in (the
// others), then the answer body.
#include "fuzz_check.h"
#include "support/decodings.h"

namespace {

using namespace zeph;
using namespace zeph::testing;

template <class T>
void CheckOne(const std::string& text) {
  std::string tree = ByTree<T>(text);
  bool scanned = false;
  std::string scan = ByScan<T>(text, &scanned);
  if (scanned) {
    FUZZ_CHECK(scan == tree, "one pass: " + scan + "\ntree: " + tree);
  } else {
    FUZZ_CHECK(scan == Shown(T{}), "a refused text changed the value: " + scan);
  }
  std::string decoded = ByDecodeBody<T>(text);
  FUZZ_CHECK(decoded == tree, "DecodeBody: " + decoded + "\ntree: " + tree);
}

// One way of decoding T per input, so that an input costs a few decodings and the fuzzer runs
// several times as many: the record itself, an optional one, a list, or a list read while it
// arrives in pieces.
template <class T>
void CheckRecord(const std::string& text, size_t piece, unsigned form) {
  switch (form) {
    case 0:
      CheckOne<T>(text);
      break;
    case 1:
      CheckOne<std::optional<T>>(text);
      break;
    case 2:
      CheckOne<Slice<T>>(text);
      break;
    default: {
      std::string arriving = ByListScanner<T>(text, piece);
      std::string tree = ByTree<Slice<T>>(text);
      FUZZ_CHECK(arriving == tree, "read while arriving in pieces of " + std::to_string(piece) +
                                       ": " + arriving + "\ntree: " + tree);
    }
  }
}

// Every record the controller answers with; the records inside them come along.
using Check = void (*)(const std::string&, size_t, unsigned);
const Check kChecks[] = {
    &CheckRecord<api::ApplicationInfo>,
    &CheckRecord<api::Region>,
    &CheckRecord<api::Flavor>,
    &CheckRecord<api::Image>,
    &CheckRecord<api::Release>,
    &CheckRecord<api::Deployment>,
    &CheckRecord<api::GetApplicationsDeploymentRet>,
    &CheckRecord<api::ApplicationsInstancesListRet>,
    &CheckRecord<api::EntryItem>,
    &CheckRecord<api::GetLogsSearchRet>,
    &CheckRecord<api::ImageTokenRet>,
    &CheckRecord<api::StdlogsRet>,
    &CheckRecord<api::PrometheusQueryData>,
    &CheckRecord<api::AppConfig>,
    &CheckRecord<api::CreateAppConfigRet>,
    &CheckRecord<std::string>,
};
constexpr size_t kPicks = sizeof kChecks / sizeof kChecks[0] + 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  size_t pick = in.Byte() % kPicks;
  uint8_t second = in.Byte();
  size_t piece = 1 + second % 64;
  unsigned form = second / 64;
  std::string text(in.Rest());
  if (pick < kPicks - 1) {
    kChecks[pick](text, piece, form);
  } else {
    std::string why = JoinDisagreement(text, piece);
    FUZZ_CHECK(why.empty(), why);
  }
  return 0;
}
