// QLogger and TryPrintJson.
#include "output/qlogger.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zeph::output {
namespace {

// Redirects the process-wide logger into writes_, one element per sink call, so each element is
// exactly one write.
class QLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger().SetSink([this](std::string_view s) { writes_.emplace_back(s); });
  }
  void TearDown() override {
    // The logger and the JSON flag are process-wide, so the next test must start from standard
    // output and text mode.
    logger().SetSink(nullptr);
    setJsonOutput(false);
  }
  std::vector<std::string> writes_;
};

// Shows the line-break rule: "" prints "\n", and Println("d\n") prints "d\n\n", because Println
// adds a break before Print checks for one.
TEST_F(QLoggerTest, OneWritePerPrintWithLineBreak) {
  logger().Print("a");
  logger().Print("b\n");
  logger().Print("");
  logger().Println("c");
  logger().Println("d\n");
  logger().Println();
  logger().Printf("create deploy of %s success, deployID: %s\n", "web", "d-1");
  // The 302-character result checks that formatText sizes its text from a measuring pass.
  logger().Printf("%d%s", 42, std::string(300, 'x').c_str());
  EXPECT_EQ(writes_, (std::vector<std::string>{"a\n", "b\n", "\n", "c\n", "d\n\n", "\n",
                                               "create deploy of web success, deployID: d-1\n",
                                               "42" + std::string(300, 'x') + "\n"}));
}

// Four threads each print 200 lines of 50 copies of one letter. Stream's mutex keeps each print a
// single call, giving 800 writes of 51 bytes.
TEST_F(QLoggerTest, ConcurrentPrintsStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) logger().Print(std::string(50, static_cast<char>('a' + t)));
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(writes_.size(), 800u);
  for (const auto& w : writes_) {
    ASSERT_EQ(w.size(), 51u);
    // A result of 50 means the first 50 bytes share one letter and byte 51, the line break,
    // differs.
    EXPECT_EQ(w.find_first_not_of(w[0]), 50u) << w;
  }
}

TEST_F(QLoggerTest, TryPrintJsonOnlyWhenAskedFor) {
  api::Json v = {{"zeta", "<b>&"}, {"alpha", api::Json::array()}, {"m", nullptr}};
  EXPECT_FALSE(TryPrintJson(v));
  EXPECT_TRUE(writes_.empty());

  setJsonOutput(true);
  EXPECT_TRUE(TryPrintJson(v));
  ASSERT_EQ(writes_.size(), 1u);
  EXPECT_EQ(writes_[0],
            "{\n  \"zeta\": \"\\u003cb\\u003e\\u0026\",\n  \"alpha\": [],\n  \"m\": null\n}\n");
}

TEST_F(QLoggerTest, TryPrintJsonEmptyList) {
  setJsonOutput(true);
  EXPECT_TRUE(TryPrintJson(api::Json::array()));
  EXPECT_EQ(writes_, (std::vector<std::string>{"[]\n"}));
}

// With JSON off nothing is written. An empty Slice prints "null", and a zero ctime prints as
// "0001-01-01T00:00:00Z".
TEST_F(QLoggerTest, TryPrintJsonOfRecordsWritesTheirTextOnce) {
  Slice<api::Image> images = {api::Image{"web", "<v1>", {}}};
  EXPECT_FALSE(TryPrintJson(images));
  EXPECT_TRUE(writes_.empty());

  setJsonOutput(true);
  EXPECT_TRUE(TryPrintJson(images));
  EXPECT_TRUE(TryPrintJson(Slice<api::Image>{}));
  EXPECT_EQ(writes_, (std::vector<std::string>{
                         "[\n  {\n    \"name\": \"web\",\n    \"tag\": \"\\u003cv1\\u003e\",\n"
                         "    \"ctime\": \"0001-01-01T00:00:00Z\"\n  }\n]\n",
                         "null\n"}));
}

// A list whose text runs to megabytes goes out in pieces that join into exactly the whole text.
TEST_F(QLoggerTest, LongJsonListsGoOutInChunksOfTheSameText) {
  // 30000 records make the text long enough to be flushed in several chunks.
  Slice<api::Image> images;
  for (int i = 0; i < 30000; ++i) images.push_back(api::Image{"web-" + std::to_string(i), "v1", {}});
  std::string whole;
  api::WriteJsonText(images, &whole);
  setJsonOutput(true);
  EXPECT_TRUE(TryPrintJson(images));
  ASSERT_GT(writes_.size(), 2u);
  std::string joined;
  for (const std::string& w : writes_) {
    // size_t(2) << 20 is 2097152 bytes, so no single write may hold 2 MiB.
    EXPECT_LT(w.size(), size_t(2) << 20);
    joined += w;
  }
  EXPECT_EQ(joined, whole + "\n");
}

}  // namespace
}  // namespace zeph::output
