// Header field list with canonical names.
#include "api/http_message.h"

#include <algorithm>
#include <cctype>

#include "api/signature.h"

namespace zeph::api {
namespace {

// Names match when they are equal in length and equal byte by byte after ASCII lowering, so
// "x-reqid" finds "X-Reqid".
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The unsigned cast keeps bytes above 0x7f from reaching tolower as negative values.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : items_) {
    // A linear scan returns the first match in insertion order. A missing name and an empty value
    // both give the empty text.
    if (SameName(k, name)) return v;
  }
  return "";
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : items_) {
    if (SameName(k, name)) out.push_back(v);
  }
  return out;
}

bool Header::Has(std::string_view name) const {
  return std::any_of(items_.begin(), items_.end(),
                     [&](const auto& item) { return SameName(item.first, name); });
}

void Header::Set(std::string_view name, std::string value) {
  // Because the old values are removed before the new one is added, the new value ends up at the
  // end of the list, after every other field.
  Del(name);
  Add(name, std::move(value));
}

void Header::Add(std::string_view name, std::string value) {
  items_.emplace_back(CanonicalHeaderKey(name), std::move(value));
}

void Header::Del(std::string_view name) {
  // Erase-remove drops every value of the name and keeps the other fields in their order.
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [&](const auto& item) { return SameName(item.first, name); }),
               items_.end());
}

}  // namespace zeph::api
