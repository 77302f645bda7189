// Catalogue of regions and flavors.
#include "zephd/catalogue.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "base/json_text.h"
#include "zephd/names.h"

namespace zeph::zephd {

// Linear search by exact name; returns a pointer into `regions`, which stays valid only while the
// vector is not changed, or nullptr when no region matches.
const api::Region* Catalogue::FindRegion(const std::string& name) const {
  for (const auto& r : regions) {
    if (r.Name == name) return &r;
  }
  return nullptr;
}

// Same as FindRegion, over `flavors`.
const api::Flavor* Catalogue::FindFlavor(const std::string& name) const {
  for (const auto& f : flavors) {
    if (f.Name == name) return &f;
  }
  return nullptr;
}

Catalogue DefaultCatalogue() {
  Catalogue c;
  c.regions = {{"z0", "first local region", "z0"}, {"z1", "second local region", "z1"}};
  auto flavor = [](std::string name, uint64_t cpu, uint64_t mem, std::string gpu,
                   std::string price) {
    api::Flavor f;
    f.Name = std::move(name);
    f.Cpu = cpu;
    f.Mem = mem;
    f.Gpu = std::move(gpu);
    f.Price = std::move(price);
    f.Regions = Slice<std::string>(std::vector<std::string>{"z0", "z1"});
    return f;
  };
  c.flavors = {flavor("C1M1", 1, 1024, "", "0.01"), flavor("C2M4", 2, 4096, "", "0.04"),
               flavor("C4M8", 4, 8192, "", "0.08"), flavor("C8M32G1", 8, 32768, "T4", "0.90")};
  // back() is C8M32G1, the GPU flavor, which is offered only in z1.
  c.flavors.back().Regions = Slice<std::string>(std::vector<std::string>{"z1"});
  return c;
}

static std::string catalogueJson(const Catalogue& c) {
  api::Json j = api::Json::object();
  j["regions"] = api::Json::array();
  for (const auto& r : c.regions) j["regions"].push_back(api::ToJson(r));
  j["flavors"] = api::Json::array();
  for (const auto& f : c.flavors) j["flavors"].push_back(api::ToJson(f));
  // The defaults are serialized through the same ToJson as the API, so ParseCatalogue can read the
  // file back.
  return EncodeJson(j, true) + "\n";
}

template <class T>
static Error readList(const api::Json& j, const char* key, std::vector<T>* out) {
  Slice<T> list;
  if (!j.contains(key)) return Errorf(std::string("catalogue: missing \"") + key + "\"");
  if (Error err = api::FromJson(j[key], &list)) {
    return Errorf(std::string("catalogue: \"") + key + "\": " + ErrorText(err));
  }
  out->assign(list.begin(), list.end());
  return nullptr;
}

Error ParseCatalogue(const std::string& text, Catalogue* out) {
  // Parsing with exceptions off: malformed text yields a discarded value instead of throwing.
  api::Json j = api::Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Errorf("catalogue: not a JSON object");
  Catalogue c;
  if (Error err = readList(j, "regions", &c.regions)) return err;
  if (Error err = readList(j, "flavors", &c.flavors)) return err;
  // Regions are checked first because the flavor loop checks names against this set.
  std::set<std::string> regions;
  for (const auto& r : c.regions) {
    // Region names must pass IsValidName, while flavor names need only be non-empty.
    if (!IsValidName(r.Name)) return Errorf("catalogue: invalid region name \"" + r.Name + "\"");
    if (!regions.insert(r.Name).second) return Errorf("catalogue: region " + r.Name + " twice");
  }
  std::set<std::string> flavors;
  for (const auto& f : c.flavors) {
    if (f.Name.empty()) return Errorf("catalogue: a flavor without a name");
    if (!flavors.insert(f.Name).second) return Errorf("catalogue: flavor " + f.Name + " twice");
    for (const auto& r : f.Regions) {
      if (!regions.count(r)) return Errorf("catalogue: flavor " + f.Name + " names unknown "
                                           "region " + r);
    }
  }
  *out = std::move(c);
  return nullptr;
}

Error LoadCatalogue(const std::string& dir, Catalogue* out) {
  std::string path = dir + "/catalogue.json";
  std::ifstream in(path, std::ios::binary);
  // Any failure to open, not only a missing file, leads here; O_EXCL then makes the create fail
  // when the file does exist, so an existing catalogue is never overwritten.
  if (!in) {
    // First start: write the defaults so that the operator can edit them.
    std::string text = catalogueJson(DefaultCatalogue());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Errorf("cannot create " + path);
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // fsync runs even after a short write, and the fd is closed on every path before the result is
    // checked.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok) return Errorf("cannot write " + path);
    // Parsing the text just written gives the caller exactly what the file now holds.
    return ParseCatalogue(text, out);
  }
  std::stringstream buf;
  buf << in.rdbuf();
  // The path is prefixed so the operator knows which file to fix.
  if (Error err = ParseCatalogue(buf.str(), out)) return Errorf(path + ": " + err->Text());
  return nullptr;
}

}  // namespace zeph::zephd
