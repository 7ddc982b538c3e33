// Path resolution with the confined access layer: whatever base and name a client sends, the
// directory a location resolves to, and any file opened through it, lies inside a drive root.
//
// Drive C is a tree with subdirectories and symbolic links that try to leave it (absolute, to
// "..", to the sentinel directory beside the root, a loop); drive D is a subdirectory of C. A
// sentinel directory beside the roots holds files with the same names as files inside, so that a
// resolution which escapes would find something to open.
//
// Input: the working directory, LF, the name (each cut at 512 bytes as a session keeps them).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fscmd/path_resolution.h"
#include "platform/testing/temp_dir.h"
#include "session/testing/test_context.h"

namespace morvalen {
namespace {

platform::testing::TempDir* top = nullptr;
morvalen::testing::TestContext* context = nullptr;
std::string root_c;  // canonical host paths of the drive roots
std::string root_d;

void Check(bool condition, const char* what, std::string_view detail = {}) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_paths: %s: %.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
  }
}

std::string FdPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::error_code error;
  return std::filesystem::read_symlink(link, error).string();
}

bool Inside(const std::string& path, const std::string& root) {
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

}  // namespace
}  // namespace morvalen

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace morvalen;
  namespace fs = std::filesystem;
  top = new platform::testing::TempDir();
  const fs::path base = fs::canonical(top->path());
  const fs::path c = base / "c";
  const fs::path outside = base / "outside";
  for (const char* name : {"a.ini", "sub/a.ini", "sub/deep/b.ini", "d/a.ini", "d/x/y.ini"}) {
    top->Write(fs::path("c") / name, "[S]\nk=inside\n");
  }
  for (const char* name : {"a.ini", "b.ini", "y.ini", "sub/a.ini", "etc/passwd"}) {
    top->Write(fs::path("outside") / name, "[S]\nk=OUTSIDE\n");
  }
  fs::create_symlink(outside, c / "abs");
  fs::create_symlink("../outside", c / "rel");
  fs::create_symlink("../../outside/a.ini", c / "sub" / "up.ini");
  fs::create_symlink("/", c / "slash");
  fs::create_symlink("/etc/passwd", c / "passwd");
  fs::create_symlink("loop", c / "loop");
  fs::create_symlink("sub/deep", c / "deeplink");
  fs::create_symlink("../../../outside", c / "d" / "x" / "up");
  root_c = c.string();
  root_d = (c / "d").string();
  context = new testing::TestContext({{'C', root_c}, {'D', root_d}});
  std::atexit([] {
    delete context;
    delete top;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvalen;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  Field base;
  Field name;
  if (split == std::string_view::npos) {
    base.Assign("C:\\");
    name.Assign(input);
  } else {
    base.Assign(input.substr(0, split));
    name.Assign(input.substr(split + 1));
  }
  Field resolved;
  const bool virtual_root = ResolvePath(base, name, resolved);
  Check(resolved.size() <= kFieldSize, "resolved path bounded");
  if (virtual_root) {
    Check(resolved.size() <= 1, "virtual root is at most one character");
    return 0;
  }

  platform::ConfinedFiles& files = context->context().files();
  platform::FileLocation location;
  if (context->context().Locate(resolved.View(), platform::ClientAccess::kFull, location) != 0) {
    return 0;
  }
  Check(location.valid(), "a located file has a directory");
  const char drive = context->context().DriveOf(resolved.View());
  const std::string& root = drive == 'D' ? root_d : root_c;
  const std::string dir = FdPath(location.dir_fd());
  Check(Inside(dir, root), "directory outside the drive root", dir);
  Check(location.name().find('/') == std::string::npos, "the final name is one component");

  platform::OpenedFile opened;
  if (files.OpenForRead(location, opened) == 0) {
    const std::string path = FdPath(opened.fd.get());
    Check(Inside(path, root), "opened file outside the drive root", path);
  }
  return 0;
}
