// Lists and maps that remember whether they were absent (JSON null) or present but empty.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zeph {

/// A vector that encodes as JSON null when it is empty and was never marked present, and as []
/// when it is empty but present (decoded from [] or built with MakePresent).
template <class T>
class Slice : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  Slice() = default;
  Slice(std::vector<T> v) : std::vector<T>(std::move(v)), present_(true) {}
  bool IsNull() const { return this->empty() && !present_; }
  void MakePresent() { present_ = true; }

 private:
  bool present_ = false;
};

/// A text map with the same null/empty distinction as Slice.
class TextMap : public std::map<std::string, std::string> {
 public:
  using std::map<std::string, std::string>::map;
  bool IsNull() const { return empty() && !present_; }
  void MakePresent() { present_ = true; }

 private:
  bool present_ = false;
};

}  // namespace zeph
