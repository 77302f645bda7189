// Cost of the credential store: what every platform command pays to load its keys, and what
// login pays to save them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "creds/cipher.h"
#include "creds/store.h"

namespace {

// A HOME of its own for the benchmark, removed at the end.
class BenchHome {
 public:
  // Saves the caller's HOME, then points HOME at a fresh temporary folder so the store reads and
  // writes only there. It also clears the variable named by kStoreKeyEnv so every run starts
  // without it.
  BenchHome() {
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    std::string pattern = "/tmp/zeph-bench-XXXXXX";
    // mkdtemp replaces the XXXXXX of pattern in place, so on success pattern holds the created
    // folder's path. On failure path_ is empty and HOME is set to an empty string.
    path_ = ::mkdtemp(pattern.data()) ? pattern : "";
    ::setenv("HOME", path_.c_str(), 1);
    ::unsetenv(zeph::creds::kStoreKeyEnv);
  }
  ~BenchHome() {
    ::setenv("HOME", old_home_.c_str(), 1);
    // The error_code overload of remove_all reports failure through ec instead of throwing from
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::string path_;
  std::string old_home_;
};

// Each iteration encrypts and then decrypts the same text, but the byte count takes the plain
// length once per iteration. For example, Arg(4096) over 1000 iterations reports 4,096,000 bytes.
void BM_EncryptDecrypt(benchmark::State& state) {
  std::string plain(static_cast<size_t>(state.range(0)), 'k');
  std::string cipher, back;
  for (auto _ : state) {
    zeph::creds::encrypt(plain, &cipher);
    zeph::creds::decrypt(cipher, &back);
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncryptDecrypt)->Arg(64)->Arg(4096);

void BM_LoadDigestAuth(benchmark::State& state) {
  // The keys are saved once before the loop, so only loading is timed.
  BenchHome home;
  zeph::creds::SaveDigestAuth("AKIDEXAMPLE0123456789", "secret/EXAMPLE+key=0123456789abcdef",
                              "zephctl");
  std::string ak, sk;
  for (auto _ : state) {
    // A truthy Error means the load failed, and the run is marked with an error.
    if (zeph::creds::LoadDigestAuth("zephctl", &ak, &sk)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(sk);
  }
}
BENCHMARK(BM_LoadDigestAuth);

void BM_SaveDigestAuth(benchmark::State& state) {
  BenchHome home;
  // Every iteration saves the same keys again into the same temporary HOME.
  for (auto _ : state) {
    if (zeph::creds::SaveDigestAuth("AKIDEXAMPLE0123456789", "secret/EXAMPLE+key", "zephctl"))
      state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveDigestAuth);

}  // namespace
