// The credential file: whatever lies in $HOME/.zephctl/.digestauth is decrypted and decoded into
// the two keys or refused with an error; and keys saved are loaded back unchanged.
//
// Input: one byte picks the way. Even: the rest is the file's content as found. Odd: the rest,
// up to the first NUL, is an access key and after it the secret key, saved and loaded again.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "creds/store.h"
#include "fuzz_scratch.h"

namespace {

// A home folder of its own.
const std::string& Home() {
  static const std::string home = [] {
    std::string dir = zeph::fuzz::ScratchDir();
    ::setenv("HOME", dir.c_str(), 1);
    ::unsetenv(zeph::creds::kStoreKeyEnv);
    return dir;
  }();
  return home;
}

bool ValidUtf8(const std::string& s) {
  try {
    nlohmann::json(s).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zeph;
  const std::string file = Home() + "/.zephctl/.digestauth";
  fuzz::Input in(data, size);
  std::string ak, sk;
  if (in.Byte() % 2 == 0) {
    std::filesystem::create_directories(Home() + "/.zephctl");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << in.Rest();
    Error err = creds::LoadDigestAuth(creds::kAppName, &ak, &sk);
    FUZZ_CHECK(!err || !ErrorText(err).empty(), "an error without a message");
    return 0;
  }
  std::string want_ak(in.Field('\0')), want_sk(in.Rest());
  Error err = creds::SaveDigestAuth(want_ak, want_sk, creds::kAppName);
  FUZZ_CHECK(err == nullptr, "save: " + ErrorText(err));
  err = creds::LoadDigestAuth(creds::kAppName, &ak, &sk);
  FUZZ_CHECK(err == nullptr, "load: " + ErrorText(err));
  // JSON text holds only UTF-8: other bytes are stored replaced (U+FFFD).
  if (ValidUtf8(want_ak) && ValidUtf8(want_sk)) {
    FUZZ_CHECK(ak == want_ak && sk == want_sk, "keys changed: " + ak + " / " + sk);
  }
  return 0;
}
