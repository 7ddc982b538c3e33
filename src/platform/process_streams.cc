#include "platform/process_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace morvalen::platform {
namespace {

void ReplaceWithDevNull(int fd) {
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return;
  ::dup2(null_fd, fd);  // dup2 clears close-on-exec on the target
  ::close(null_fd);
}

}  // namespace

bool IsSocket(int fd) {
  struct stat status;
  return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

bool StandardOutputIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char end = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  struct stat status;
  return ::fstat(STDOUT_FILENO, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

void SilenceSocketStandardStreams() {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (IsSocket(fd)) ReplaceWithDevNull(fd);
  }
}

int MoveAboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return -1;
  // Leave the old number open on /dev/null so that nothing else is handed that number and
  // mistaken for a standard stream.
  ReplaceWithDevNull(fd);
  return moved;
}

}  // namespace morvalen::platform

namespace morvalen::platform {

void ReportSocketError(const char* prefix) { std::perror(prefix); }

}  // namespace morvalen::platform
