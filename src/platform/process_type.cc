/*
 * Classifies the process by what descriptor 1 is connected to and remembers the answer for all
 * threads. The remembered state is read and written under state_mutex. The first reader runs the
 * detection if nothing was set, so SetProcessType has to come before that read.
 */
#include "platform/process_type.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/mutex.h"

namespace morvalen::platform {
namespace {

Mutex state_mutex;
bool type_known GUARDED_BY(state_mutex) = false;
ProcessType process_type GUARDED_BY(state_mutex) = ProcessType::kWindowed;
bool inetd_mode_set GUARDED_BY(state_mutex) = false;

}  // namespace

ProcessType DetectProcessType(bool inetd_mode) {
  struct stat out {};
  if (fstat(STDOUT_FILENO, &out) != 0) return ProcessType::kDetached;  // closed
  struct stat null_device {};
  // st_rdev is the device number the node stands for, so /dev/null is recognised however it was
  // opened.
  if (S_ISCHR(out.st_mode) && stat("/dev/null", &null_device) == 0 &&
      out.st_rdev == null_device.st_rdev) {
    return ProcessType::kDetached;
  }
  if (inetd_mode && S_ISSOCK(out.st_mode)) return ProcessType::kDetached;
  return isatty(STDOUT_FILENO) ? ProcessType::kFullScreen : ProcessType::kWindowed;
}

void SetProcessType(ProcessType type, bool inetd_mode) {
  MutexLock lock(state_mutex);
  process_type = type;
  inetd_mode_set = inetd_mode;
  type_known = true;
}

ProcessType CurrentProcessType() {
  MutexLock lock(state_mutex);
  if (!type_known) {
    process_type = DetectProcessType(false);
    type_known = true;
  }
  return process_type;
}

bool InetdMode() {
  MutexLock lock(state_mutex);
  return inetd_mode_set;
}

}  // namespace morvalen::platform
