// The Docker daemon's progress stream as the display renders it: any stream is rendered or
// refused with an error, and the same whether it arrives whole or in pieces of any size.
//
// Input: one byte for the size of the pieces, one for the terminal width, then the stream.
#include <string>

#include "docker/progress.h"
#include "fuzz_check.h"

namespace {

using namespace zeph;

std::string Render(std::string_view stream, int width, size_t piece, std::string* error) {
  std::string out;
  docker::ProgressDisplay d([&](std::string_view s) { out += s; },
                            {width, [] { return int64_t{1700000010} * 1000000000; }});
  Error err;
  for (size_t at = 0; at < stream.size() && !err; at += piece) {
    err = d.Feed(stream.substr(at, piece));
  }
  if (!err) err = d.Finish();
  *error = ErrorText(err);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  size_t piece = 1 + in.Byte() % 32;
  int width = in.Byte();
  std::string_view stream = in.Rest();
  std::string whole_err, pieces_err;
  std::string whole = Render(stream, width, stream.size() + 1, &whole_err);
  std::string pieces = Render(stream, width, piece, &pieces_err);
  FUZZ_CHECK(whole_err == pieces_err, "error whole: " + whole_err + "\nin pieces of " +
                                          std::to_string(piece) + ": " + pieces_err);
  FUZZ_CHECK(whole == pieces, "rendered otherwise in pieces of " + std::to_string(piece));
  return 0;
}
