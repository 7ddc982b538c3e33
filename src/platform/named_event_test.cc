#include "platform/named_event.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
  ~EventName() {
    ::sem_unlink(name_.c_str());
    ::rmdir(Path().c_str());
  }
  const std::string& get() const { return name_; }
  /// The event's file, where any local user may put something else.
  std::string Path() const { return "/dev/shm/sem." + name_.substr(1); }
  void Create() const {
    sem_t* created = ::sem_open(name_.c_str(), O_CREAT | O_EXCL, 0600, 0);
    ASSERT_NE(created, SEM_FAILED);
    ::sem_close(created);
  }
  /// The number of waiters, as glibc keeps it in the file: the high half of the first word.
  std::uint32_t Waiters() const {
    std::uint32_t waiters = 0;
    const int fd = ::open(Path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::pread(fd, &waiters, sizeof waiters, 4) != sizeof waiters) waiters = 0;
    if (fd >= 0) ::close(fd);
    return waiters;
  }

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

// Local programs post and wait with glibc's own calls on the same files.
TEST(NamedEventTest, WorksWithGlibcSemaphoreCalls) {
  EventName event;
  event.Create();
  sem_t* semaphore = ::sem_open(event.get().c_str(), 0);
  ASSERT_NE(semaphore, SEM_FAILED);
  int error = 0;
  std::thread poster([&] {
    for (int i = 0; i < 1000 && event.Waiters() == 0; ++i) std::this_thread::sleep_for(5ms);
    ::sem_post(semaphore);
  });
  EXPECT_EQ(WaitForNamedEvent(event.get(), 10s, error), EventWaitResult::kPosted);
  poster.join();

  std::thread waiter([&] {
    timespec deadline{};
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    EXPECT_EQ(::sem_timedwait(semaphore, &deadline), 0);
  });
  for (int i = 0; i < 1000 && event.Waiters() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(PostNamedEvent(event.get()), 0);
  waiter.join();
  EXPECT_EQ(event.Value(), 0);
  ::sem_close(semaphore);
}

TEST(NamedEventTest, BadNamesFail) {
  int error = 0;
  EXPECT_EQ(WaitForNamedEvent("/a/b", 0ms, error), EventWaitResult::kFailed);
  EXPECT_NE(error, 0);
  EXPECT_NE(PostNamedEvent("/" + std::string(300, 'x')), 0);
}

void MakeFile(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// Files that any local user can put under an event's name: none of them may crash a post or a
// wait; both refuse them.
TEST(NamedEventTest, FilesOfTheWrongShapeAreRefused) {
  const struct {
    const char* what;
    void (*make)(const std::string& path);
  } cases[] = {
      {"empty", [](const std::string& p) { MakeFile(p, 0); }},
      {"short", [](const std::string& p) { MakeFile(p, sizeof(sem_t) - 1); }},
      {"long", [](const std::string& p) { MakeFile(p, 4096); }},
      {"directory", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }},
      {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }},
      {"link", [](const std::string& p) { ::symlink("/dev/zero", p.c_str()); }},
  };
  for (const auto& c : cases) {
    EventName event;
    c.make(event.Path());
    struct stat st {};
    ASSERT_EQ(::lstat(event.Path().c_str(), &st), 0) << c.what;
    EXPECT_EQ(PostNamedEvent(event.get()), EINVAL) << c.what;
    int error = 0;
    EXPECT_EQ(WaitForNamedEvent(event.get(), 0ms, error), EventWaitResult::kFailed) << c.what;
    EXPECT_EQ(error, EINVAL) << c.what;
  }
}

TEST(NamedEventTest, AFileThatShrinksDuringAWaitEndsTheWaitNotTheProcess) {
  EventName event;
  event.Create();
  int error = 0;
  EventWaitResult result = EventWaitResult::kPosted;
  std::thread waiter([&] { result = WaitForNamedEvent(event.get(), 2s, error); });
  // Once the waiter counts itself in the file it has mapped it: then the file goes.
  for (int i = 0; i < 1000 && event.Waiters() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(event.Waiters(), 1u);
  ASSERT_EQ(::truncate(event.Path().c_str(), 0), 0);
  waiter.join();  // at the time-out the wait touches the vanished page again
  EXPECT_EQ(result, EventWaitResult::kFailed);
  EXPECT_EQ(error, EFAULT);
}

TEST(NamedEventTest, AFileThatShrinksDuringPostsNeverEndsTheProcess) {
  EventName event;
  event.Create();
  std::atomic<bool> done{false};
  std::thread shrinker([&] {
    for (int i = 0; i < 20000 && !done.load(); ++i) {
      ::truncate(event.Path().c_str(), i % 2 == 0 ? 0 : sizeof(sem_t));
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const int e = PostNamedEvent(event.get());
    ASSERT_TRUE(e == 0 || e == EINVAL || e == EFAULT) << e;
  }
  done = true;
  shrinker.join();
}

// A SIGBUS outside a guarded wait still reaches the handler installed before (the trap
// library's, in the server): the guard takes only its own faults.
TEST(NamedEventDeathTest, OtherBusErrorsReachThePreviousHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct sigaction action {};
        action.sa_handler = [](int) { ::_exit(42); };
        ::sigaction(SIGBUS, &action, nullptr);
        EventName event;
        int error = 0;
        WaitForNamedEvent(event.get(), 0ms, error);  // installs the guard's handler
        char path[] = "/tmp/morvalen-bus-XXXXXX";
        const int fd = ::mkstemp(path);
        ::unlink(path);
        ::ftruncate(fd, 4096);
        auto* page = static_cast<volatile char*>(
            ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        ::ftruncate(fd, 0);
        page[0] = 1;  // SIGBUS
        ::_exit(0);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace morvalen::platform
