// Scratch places of the fuzz targets: a folder that lives as long as the process, in memory
// where the machine has /dev/shm so that files and the database cost little; and a zephd service
// on it with one account and the recording runtime.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "fuzz_check.h"
#include "zephd/service.h"

namespace zeph::fuzz {

/// A fresh folder, removed when the process ends.
inline std::string ScratchDir() {
  // Never destroyed: the removal at exit runs after the destructors of statics made later.
  static const std::string* const dir = [] {
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    auto* d = new std::string(base + "/zeph-fuzz-XXXXXX");
    if (::mkdtemp(d->data()) == nullptr) Fail("mkdtemp", *d);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchDir(), ec);
    });
    return d;
  }();
  return *dir;
}

inline constexpr const char* kAccessKey = "AKfuzz";
inline constexpr const char* kSecretKey = "fuzz-secret";
/// The Host the service answers to, as the seed requests name it.
inline constexpr const char* kServedHost = "zephd.test:7090";

/// One zephd service for the whole process, serving kServedHost, with the account kAccessKey.
inline zephd::Service& FuzzService() {
  static zephd::Service* svc = [] {
    static std::unique_ptr<zephd::Store> store;
    static zephd::Catalogue catalogue = zephd::DefaultCatalogue();
    static zephd::RecordRuntime runtime;
    if (Error err = zephd::Store::Open(ScratchDir(), &store)) Fail("store", ErrorText(err));
    zephd::Account account{0, "fuzz", kAccessKey, kSecretKey};
    if (Error err = store->AddAccount(&account)) Fail("account", ErrorText(err));
    auto* s = new zephd::Service();
    s->settings.served_hosts = {kServedHost};
    s->store = store.get();
    s->catalogue = &catalogue;
    s->runtime = &runtime;
    s->CacheCatalogue();
    return s;
  }();
  return *svc;
}

}  // namespace zeph::fuzz
