// The tool's own error records and the readable-message table.
#include "output/errors.h"

#include <array>
#include <string_view>

#include "output/escape.h"

namespace zeph::output {

std::string appCliError::Text() const {
  if (ErrCode == kErrRefused) return Message + " (Request ID: " + ReqID + ")";
  return Message;
}

Error newAppCliError(int64_t code, std::string message) {
  return std::make_shared<appCliError>("", code, std::move(message));
}

Error usageError(std::string message) { return newAppCliError(kErrUsage, std::move(message)); }

rpcError::rpcError(int64_t code, std::string err, std::string desc,
                   std::optional<api::ExtraMap> extra, std::string req_id)
    : code_(code),
      err_(std::move(err)),
      desc_(std::move(desc)),
      extra_(std::move(extra)),
      req_id_(std::move(req_id)) {}

std::string rpcError::Text() const {
  const std::string detail = desc_.empty() ? readableErrorMsg(err_) : desc_;
  // The words come from the controller (or name what it sent): they must not reach the
  // terminal as control sequences.
  return "Error " + escapeControls(err_) + ": " + escapeControls(detail) +
         " (Request ID: " + req_id_ + ")";
}

Error newRPCErrorWithReqid(const Error& err, const std::string& req_id) {
  if (!err) return nullptr;
  // A controller error may arrive wrapped with a context note; its fields still count.
  for (Error cur = err; cur;) {
    if (auto http = As<api::HTTPError>(cur)) {
      return std::make_shared<rpcError>(http->Code(), http->Err(), http->Desc(), http->RawExtra(),
                                        req_id);
    }
    auto wrapped = As<WrappedError>(cur);
    cur = wrapped ? wrapped->Cause() : nullptr;
  }
  return std::make_shared<rpcError>(500, err->Text(), "", std::nullopt, req_id);
}

namespace {

struct ReadableEntry {
  std::array<std::string_view, 2> needles;  // either one found anywhere gives the message
  std::string_view message;
};

// Server error words that read better as a sentence. Matching is case-sensitive.
constexpr std::array<ReadableEntry, 2> kErrorList{{
    {{"unauthorized", "bad token"}, "Please login with access key/secret key first."},
    {{"Gateway Timeout", "Gateway Timeout"},
     "Your request was timeout, please check your network and try again"},
}};

}  // namespace

std::string readableErrorMsg(const std::string& text) {
  for (const auto& entry : kErrorList) {
    for (std::string_view needle : entry.needles) {
      if (text.find(needle) != std::string::npos) return std::string(entry.message);
    }
  }
  return text;
}

}  // namespace zeph::output
