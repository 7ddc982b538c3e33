#include "client/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace morvalen::client {

StandardDescriptors OpenClosedStandardDescriptors() {
  StandardDescriptors found;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) found.output_closed = true;
    // open() takes the lowest free number: this one, since the lower ones are open by now. It
    // stays open for the life of the process, as standard descriptors do.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd && opened >= 0) ::close(opened);  // cannot happen; never leave a stray one
  }
  return found;
}

}  // namespace morvalen::client
