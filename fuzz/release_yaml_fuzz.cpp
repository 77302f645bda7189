// The release descriptor as the user wrote it: any text is read into a release or refused with
// a message, and a release read from it keeps its value through its JSON form.
#include <string>

#include "api/types.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zeph;
  std::string text(reinterpret_cast<const char*>(data), size);
  api::CreateReleaseArgs args;
  if (Error err = api::FromYaml(text, &args)) {
    FUZZ_CHECK(!ErrorText(err).empty(), "an error without a message");
    return 0;
  }
  api::Json sent = api::ToJson(args);
  api::CreateReleaseArgs back;
  Error err = api::FromJson(sent, &back);
  FUZZ_CHECK(err == nullptr, "the JSON form does not read back: " + ErrorText(err));
  FUZZ_CHECK(api::ToJson(back) == sent, "the JSON form reads back otherwise: " + sent.dump());
  return 0;
}
