/*
 * Tests the request logger and Context. For the logger it checks the id's byte layout, that the
 * X-Log trace keeps its order, and the exact layout of an error line. For Context it checks that
 * values and the logger travel through copies, that cancellation spreads to children and copies
 * but not to parents or siblings, and that a waiter blocked in WaitFor is woken by a cancel from
 * another thread.
 */
#include "api/context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "base/base64.h"

namespace zeph::api {
namespace {

// The clock bytes must lie between two clock reads taken around the call, which proves they are
// the time of creation.
TEST(ReqId, SixteenUrlSafeCharsOverPidAndClock) {
  auto before = std::chrono::system_clock::now().time_since_epoch();
  std::string id = NewReqId();
  auto after = std::chrono::system_clock::now().time_since_epoch();
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(
      id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  auto raw = Base64Decode(id, true);
  ASSERT_TRUE(raw.has_value());
  ASSERT_EQ(raw->size(), 12u);
  auto byte = [&](int i) { return static_cast<uint64_t>(static_cast<unsigned char>((*raw)[i])); };
  uint64_t pid = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  EXPECT_EQ(pid, static_cast<uint64_t>(getpid()));
  uint64_t ns = 0;
  // Reading from byte 11 down to byte 4 makes the last byte the most significant, undoing the
  // little-endian packing.
  for (int i = 11; i >= 4; --i) ns = ns << 8 | byte(i);
  EXPECT_GE(static_cast<int64_t>(ns), std::chrono::nanoseconds(before).count());
  EXPECT_LE(static_cast<int64_t>(ns), std::chrono::nanoseconds(after).count());
}

TEST(ReqLogger, CollectsXLogInOrder) {
  auto logger = ReqLogger::NewDummy();
  EXPECT_EQ(logger->ReqId().size(), 16u);
  logger->AppendXLog({"a", "b"});
  logger->AppendXLog({"c"});
  EXPECT_EQ(logger->XLog(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ReqLogger, ErrorfLineFormat) {
  ReqLogger logger("REQ");
  ::testing::internal::CaptureStderr();
  logger.Errorf("slow start");
  std::string line = ::testing::internal::GetCapturedStderr();
  // "YYYY/MM/DD HH:MM:SS.micro [REQ] [ERROR] slow start\n"
  ASSERT_EQ(line.size(), 52u);
  EXPECT_EQ(line.substr(4, 1) + line.substr(7, 1) + line.substr(13, 1) + line.substr(19, 1),
            "//:.");
  EXPECT_EQ(line.substr(26), " [REQ] [ERROR] slow start\n");
}

TEST(Context, DefaultIsBackgroundWithAFreshLogger) {
  Context a, b;
  ASSERT_TRUE(a.Logger());
  // Each default-constructed context makes its own logger, so the two pointers differ.
  EXPECT_NE(a.Logger(), b.Logger());
  EXPECT_FALSE(a.Done());
  EXPECT_EQ(a.Err(), nullptr);
  // A context that is never cancelled makes WaitFor return false once the timeout passes.
  EXPECT_FALSE(a.WaitFor(std::chrono::milliseconds(1)));
}

TEST(Context, ValuesAndLoggerTravelWithCopies) {
  auto logger = ReqLogger::NewDummy();
  Context base = Context::WithLogger(logger);
  Context with = base.WithValue("ak", "A").WithValue("sk", "S").WithCancel();
  EXPECT_EQ(with.Logger(), logger);
  EXPECT_EQ(with.Value("ak"), "A");
  EXPECT_EQ(with.Value("sk"), "S");
  EXPECT_EQ(with.Value("other"), "");
  // WithValue changes only the copy, never the context it was called on.
  EXPECT_EQ(base.Value("ak"), "");
}

TEST(Context, CancelReachesChildrenAndCopiesButNotParents) {
  Context root;
  Context child = root.WithCancel();
  Context grandchild = child.WithValue("k", "v").WithCancel();
  Context sibling = root.WithCancel();
  // A plain copy shares the child's state, so child.Cancel() is also visible through this copy.
  Context copy_of_child = child;

  child.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(copy_of_child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_EQ(ErrorText(grandchild.Err()), "context canceled");
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(sibling.Done());

  root.Cancel();
  EXPECT_TRUE(sibling.Done());
  // The sibling was registered in root's children, so root's cancel reaches it. The new child
  // takes the already-cancelled branch of WithCancel.
  EXPECT_TRUE(root.WithCancel().Done()) << "a child of a cancelled context starts cancelled";
}

TEST(Context, WaitForWakesOnCancelFromAnotherThread) {
  Context root;
  Context child = root.WithCancel();
  std::thread canceller([&] { root.Cancel(); });
  // The hour-long timeout is never reached. Either the cancel has already happened and the
  // predicate is true on entry, or CancelState wakes the child's condition variable after
  // recursing from root.
  EXPECT_TRUE(child.WaitFor(std::chrono::hours(1)));
  canceller.join();
}

}  // namespace
}  // namespace zeph::api
