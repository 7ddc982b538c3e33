#include "platform/named_event.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace morvalen::platform {
namespace {

using namespace std::chrono_literals;

// A semaphore name of this test process, removed at the end of the test.
class EventName {
 public:
  EventName() {
    static std::atomic<int> counter{0};
    name_ = "/morvalen-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }
  ~EventName() { ::sem_unlink(name_.c_str()); }
  const std::string& get() const { return name_; }

  int Value() const {
    sem_t* semaphore = ::sem_open(name_.c_str(), 0);
    if (semaphore == SEM_FAILED) return -1;
    int value = -1;
    ::sem_getvalue(semaphore, &value);
    ::sem_close(semaphore);
    return value;
  }

 private:
  std::string name_;
};

TEST(NamedEventTest, PostNeverCreatesAndDoesNotPileUp) {
  EventName event;
  EXPECT_EQ(PostNamedEvent(event.get()), ENOENT);
  EXPECT_EQ(event.Value(), -1);  // still missing

  sem_t* created = ::sem_open(event.get().c_str(), O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(created, SEM_FAILED);
  ::sem_close(created);
  EXPECT_EQ(PostNamedEvent(event.get()), 0);
  EXPECT_EQ(event.Value(), 1);
  EXPECT_EQ(PostNamedEvent(event.get()), 0);  // already posted: still success, still 1
  EXPECT_EQ(event.Value(), 1);
}

TEST(NamedEventTest, WaitCreatesTimesOutAndConsumesAPost) {
  EventName event;
  int error = -1;
  EXPECT_EQ(WaitForNamedEvent(event.get(), 20ms, error), EventWaitResult::kTimedOut);
  EXPECT_EQ(event.Value(), 0);  // created, unposted
  EXPECT_EQ(PostNamedEvent(event.get()), 0);
  EXPECT_EQ(WaitForNamedEvent(event.get(), 0ms, error), EventWaitResult::kPosted);
  EXPECT_EQ(event.Value(), 0);
}

TEST(NamedEventTest, PostWakesAWaiter) {
  EventName event;
  int error = 0;
  ASSERT_EQ(WaitForNamedEvent(event.get(), 0ms, error), EventWaitResult::kTimedOut);
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    PostNamedEvent(event.get());
  });
  EXPECT_EQ(WaitForNamedEvent(event.get(), 10s, error), EventWaitResult::kPosted);
  poster.join();
}

TEST(NamedEventTest, BadNamesFail) {
  int error = 0;
  EXPECT_EQ(WaitForNamedEvent("/a/b", 0ms, error), EventWaitResult::kFailed);
  EXPECT_NE(error, 0);
  EXPECT_NE(PostNamedEvent("/" + std::string(300, 'x')), 0);
}

}  // namespace
}  // namespace morvalen::platform
