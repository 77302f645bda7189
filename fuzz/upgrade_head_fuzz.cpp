// The answer to a connection upgrade as the attach stream reads it: the status line, the header
// fields, then either the bytes that follow a 101 head (left for the terminal stream) or an error
// answer's body. Any answer is read or refused with an error, the same whether it arrives whole
// or in pieces of any size, and after a 101 head not one byte of the stream is lost or repeated.
//
// Input: one byte for the size of the pieces, then the bytes the server sends.
#include <algorithm>
#include <string>

#include "api/stream_conn.h"
#include "fuzz_check.h"

namespace {

using namespace zeph;

// A connection whose server sends `stream` in pieces of `piece` bytes and then closes.
class ScriptedConn : public api::StreamConn {
 public:
  ScriptedConn(std::string_view stream, size_t piece) : stream_(stream), piece_(piece) {}
  size_t Read(char* buf, size_t n, int /*stop_fd*/) override {
    if (size_t taken = TakePending(buf, n)) return taken;
    size_t take = std::min({n, piece_, stream_.size()});
    std::copy_n(stream_.data(), take, buf);
    stream_.remove_prefix(take);
    return take;
  }
  bool WriteAll(std::string_view data, int /*stop_fd*/) override {
    sent_ += data;
    return true;
  }
  void Close() override {}
  int Release() override { return -1; }
  // Everything a reader gets from here on.
  std::string Drain() {
    std::string out;
    char buf[4096];
    while (size_t n = Read(buf, sizeof buf, -1)) out.append(buf, n);
    return out;
  }

 private:
  std::string_view stream_;
  size_t piece_;
  std::string sent_;
};

// What the reader made of the answer, as one text to compare.
std::string Outcome(std::string_view stream, size_t piece, std::string* after_head) {
  ScriptedConn conn(stream, piece);
  api::Request req;
  req.method = "POST";
  req.url = "http://zeph.test:8080/v1/apps/a/instances/i/attach?stdin=1";
  req.header.Set("Upgrade", "tcp");
  api::Response resp;
  Error err = api::exchangeUpgrade(conn, req, &resp);
  *after_head = conn.Drain();
  std::string out = "error: " + ErrorText(err) + "\nstatus: " + std::to_string(resp.status) +
                    "\nlength: " + std::to_string(resp.content_length) + "\n";
  for (const auto& [name, value] : resp.header.Items()) {
    FUZZ_CHECK(!name.empty() && name.find(':') == std::string::npos, "header name " + name);
    FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.front() != '\t' &&
                                 value.back() != ' ' && value.back() != '\t'),
               "header value not trimmed: " + value);
    out += name + ": " + value + "\n";
  }
  FUZZ_CHECK(err || (resp.status >= 0 && resp.status <= 999), "status " + std::to_string(resp.status));
  return out + "body: " + resp.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  size_t piece = 1 + in.Byte() % 64;
  std::string_view stream = in.Rest();
  std::string whole_rest, pieces_rest;
  std::string whole = Outcome(stream, stream.size() + 1, &whole_rest);
  std::string pieces = Outcome(stream, piece, &pieces_rest);
  // The head's size limit is checked between reads, so a head near it may pass or fail with
  // how the bytes arrive; below it the way they arrive must not matter.
  if (stream.size() <= 64 * 1024) {
    FUZZ_CHECK(whole == pieces, "whole:\n" + whole + "\nin pieces of " + std::to_string(piece) +
                                    ":\n" + pieces);
  }
  size_t head_end = stream.find("\r\n\r\n");
  if (whole.rfind("error: \nstatus: 101\n", 0) == 0) {
    std::string_view after = stream.substr(head_end + 4);
    FUZZ_CHECK(whole_rest == after, "after the head: " + whole_rest);
    FUZZ_CHECK(pieces_rest == after, "after the head, in pieces: " + pieces_rest);
  }
  return 0;
}
