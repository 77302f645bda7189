// Texts of the tool's error records.
#include "output/errors.h"

#include <gtest/gtest.h>

namespace zeph::output {
namespace {

// The request id is shown only for kErrRefused, and then even when it is empty.
TEST(AppCliError, Text) {
  EXPECT_EQ(appCliError("r1", kErrRefused, "Invalid ak sk").Text(),
            "Invalid ak sk (Request ID: r1)");
  EXPECT_EQ(appCliError("", kErrRefused, "no").Text(), "no (Request ID: )");
  // Other codes show the message alone, even when a request id is set.
  EXPECT_EQ(appCliError("r1", kErrUsage, "Missing app name.").Text(), "Missing app name.");
  // usageError yields an appCliError with code -3 and no request id, so its text is the message
  // alone.
  EXPECT_EQ(ErrorText(usageError("u")), "u");
  auto e = As<appCliError>(usageError("u"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ErrCode, -3);
}

// Each input goes through newRPCErrorWithReqid with id "R". A non-empty description is shown;
// otherwise readableErrorMsg of the error word is shown. A plain error becomes code 500 with its
// text as the error word, so it appears twice unless the table rewrites it.
TEST(RpcError, TextFromControllerAndPlainErrors) {
  struct Case {
    const char* name;
    Error in;
    const char* want;
  };
  const Case cases[] = {
      {"description shown", std::make_shared<api::HTTPError>(404, "NotFound", "no app web"),
       "Error NotFound: no app web (Request ID: R)"},
      {"description wins over the readable table",
       std::make_shared<api::HTTPError>(401, "unauthorized", "key expired"),
       "Error unauthorized: key expired (Request ID: R)"},
      {"readable message without description",
       std::make_shared<api::HTTPError>(401, "unauthorized", ""),
       "Error unauthorized: Please login with access key/secret key first. (Request ID: R)"},
      {"bad token anywhere", std::make_shared<api::HTTPError>(401, "a bad token here", ""),
       "Error a bad token here: Please login with access key/secret key first. (Request ID: R)"},
      {"gateway timeout", Errorf("504 Gateway Timeout"),
       "Error 504 Gateway Timeout: Your request was timeout, please check your network and try "
       "again (Request ID: R)"},
      {"plain error shown twice", Errorf("refused"), "Error refused: refused (Request ID: R)"},
      {"matching is case-sensitive", Errorf("Unauthorized"),
       "Error Unauthorized: Unauthorized (Request ID: R)"},
      {"empty error word", Errorf(""), "Error :  (Request ID: R)"},
      {"wrapped controller error keeps its fields",
       Wrap(std::make_shared<api::HTTPError>(409, "Conflict", "exists"), "create"),
       "Error Conflict: exists (Request ID: R)"},
  };
  // The case name labels any mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText(newRPCErrorWithReqid(c.in, "R")), c.want) << c.name;
  }
  // A null error stays null rather than becoming a 500 record.
  EXPECT_EQ(newRPCErrorWithReqid(nullptr, "R"), nullptr);
}

// Checks that an HTTPError's code, description and extra map are copied, along with the request
// id. A 404 is expected to answer IsNotFound but not IsConflict.
TEST(RpcError, CopiesFieldsAndAnswersPredicates) {
  api::ExtraMap extra{{"k", 1}};
  auto e = As<rpcError>(
      newRPCErrorWithReqid(std::make_shared<api::HTTPError>(404, "NotFound", "d", extra), "R"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Code(), 404);
  EXPECT_EQ(e->Desc(), "d");
  EXPECT_EQ(e->ReqID(), "R");
  EXPECT_EQ(e->Extra(), extra);
  EXPECT_TRUE(e->IsNotFound());
  EXPECT_FALSE(e->IsConflict());

  // A non-HTTP error gets code 500, its text as Err and an empty Extra, because no extra map is
  // passed.
  auto plain = As<rpcError>(newRPCErrorWithReqid(Errorf("dial tcp: refused"), "R"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Code(), 500);
  EXPECT_EQ(plain->Err(), "dial tcp: refused");
  EXPECT_TRUE(plain->Extra().empty());
}

}  // namespace
}  // namespace zeph::output
