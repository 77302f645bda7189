// The regions and flavors zephd offers, kept in catalogue.json in the data folder.
#pragma once

#include <string>
#include <vector>

#include "api/types.h"
#include "base/error.h"

namespace zeph::zephd {

/// Regions and flavors; read once at start.
struct Catalogue {
  std::vector<api::Region> regions;
  std::vector<api::Flavor> flavors;

  const api::Region* FindRegion(const std::string& name) const;
  const api::Flavor* FindFlavor(const std::string& name) const;
};

/// The catalogue written on first start: regions z0 and z1 and four flavors, one with a GPU.
Catalogue DefaultCatalogue();

/// Reads `dir`/catalogue.json, writing the defaults there first when the file is missing.
/// Fails on a file that is not a valid catalogue, naming what is wrong.
Error LoadCatalogue(const std::string& dir, Catalogue* out);

/// Parses the JSON text of a catalogue: {"regions": [Region...], "flavors": [Flavor...]}.
Error ParseCatalogue(const std::string& text, Catalogue* out);

}  // namespace zeph::zephd
