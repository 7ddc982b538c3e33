#include "fscmd/listing.h"

#include <algorithm>
#include <array>
#include <string>

#include "fscmd/path_resolution.h"
#include "platform/confined_files.h"
#include "platform/store_temporary.h"
#include "session/reply.h"

namespace morvalen {
namespace {

// A CR or LF in a name would break the listing's lines; other control bytes are no better.
bool HasControlByte(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

char UpperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Collects lines and sends them in batches of at most kCapacity bytes; the rest goes out when it
// is destroyed. Every line fits: an entry line is at most 259 bytes.
class LineBatch {
 public:
  explicit LineBatch(platform::Channel& socket) : socket_(socket) {}
  ~LineBatch() { Flush(); }
  LineBatch(const LineBatch&) = delete;
  LineBatch& operator=(const LineBatch&) = delete;

  void Add(std::span<const char> line) {
    if (used_ + line.size() > buffer_.size()) Flush();
    std::copy(line.begin(), line.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += line.size();
  }

  void AddEntry(const DirEntry& entry) {
    std::array<char, kEntryNameSize + 3> line;
    const std::string_view name = entry.name.View();
    std::size_t length = std::copy(name.begin(), name.end(), line.begin()) - line.begin();
    if ((entry.attributes & kFileDirectory) != 0) line[length++] = '/';
    line[length++] = '\r';
    line[length++] = '\n';
    Add(std::span<const char>(line.data(), length));
  }

  void Flush() {
    if (used_ > 0) socket_.Send(std::span<const char>(buffer_.data(), used_));
    used_ = 0;
  }

 private:
  static constexpr std::size_t kCapacity = 16 * 1024;
  platform::Channel& socket_;
  std::array<char, kCapacity> buffer_;
  std::size_t used_ = 0;
};

}  // namespace

void ListDrives(const CommandContext& context, platform::Channel& socket) {
  LineBatch batch(socket);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (context.drives().HostRoot(letter) == nullptr) continue;
    const std::array<char, 5> line = {letter, ':', '/', '\r', '\n'};
    batch.Add(line);
  }
}

void SendEntryLine(platform::Channel& socket, const DirEntry& entry) {
  LineBatch(socket).AddEntry(entry);
}

void ListDirectory(const CommandContext& context, platform::Channel& socket, Field path) {
  const std::string_view text = path.View();
  if (text.size() == 2 && text[1] == ':') {
    platform::ConfinedRoot root;
    if (IsLetter(text[0]) &&
        context.drives().OpenDrive(UpperLetter(text[0]), context.files(), root) == 0) {
      const std::array<char, 5> line = {text[0], ':', '/', '\r', '\n'};
      socket.Send(line);
    }
    return;
  }
  LineBatch batch(socket);
  if (!text.empty() && IsPathSeparator(text.back())) {
    path.Assign(std::string(text) + "*");
    if (path.cut()) return;
    DirEntry parent;
    parent.name.Assign("..");
    parent.attributes = kFileDirectory;
    batch.AddEntry(parent);
  }
  DirEntry entry;
  for (bool found = FindFirstEntry(context, path.View(), false, entry); found;
       found = FindNextEntry(entry)) {
    const std::string_view name = entry.name.View();
    // A store's temporary file is an unfinished write, or one a crash left: not an entry.
    if (name == "." || name == ".." || HasControlByte(name) || platform::IsTemporaryName(name)) {
      continue;
    }
    batch.AddEntry(entry);
  }
  EndSearch(entry);
}

void ListCommand(Session& session, std::string_view argument) {
  Field name;
  CopyArgument(argument, name);
  Field path;
  const bool at_root = ResolvePath(session.workingDir, name, path);
  // A directory's listing needs room for the "*" after the path too.
  const bool ends_with_separator = !path.empty() && IsPathSeparator(path.View().back());
  if (path.cut() || (ends_with_separator && path.size() == kFieldSize)) {
    Reply(session, "-");
    return;
  }
  Reply(session, "+");
  if (at_root) {
    ListDrives(session.context, session.socket);
  } else {
    ListDirectory(session.context, session.socket, path);
  }
  Reply(session, "");
}

}  // namespace morvalen
