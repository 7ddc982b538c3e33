// morvalen-baseline: the least a thread-per-connection server can do for the Morvalen protocol,
// to measure the real server against on the same machine in the same run.
//
// Every connection gets a thread of its own, which sends the greeting, reads lines and answers
// each with one send:
//   Q            "+", then the connection is closed; an empty line closes it without a reply
//   V<n>         "+" and the fixed hexadecimal text of n bytes (n in decimal)
//   F<name>      "+"; remembers the name as the target of W
//   W<hex>       replaces the target file durably (temporary file, fsync, rename, directory
//                fsync) with an INI text of the same size as the real server writes, then "+"
//   L<path>      lists a directory of drive C as the server does ("C:/bench/list/"): reads the
//                directory with getdents64 into one buffer and stats each entry with fstatat
//                (whether it is a directory), as any listing server must; sends "+", "../", a
//                line per entry ("/" after a directory), then an empty line, in one send
//   anything     "+"
//
// Usage: morvalen-baseline --port N --dir DIRECTORY [--drive DIRECTORY]
//   --dir    where W writes its files
//   --drive  the host directory of drive C, which L lists (without it, L answers "-")
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "bench_names.h"

namespace {

std::string g_dir;
std::string g_drive;
std::atomic<unsigned> g_next_thread{0};

bool SendAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The raw durable replace: what any crash-safe writer of a small file has to do.
bool ReplaceFile(const std::string& name, const std::string& content, unsigned thread) {
  const std::string target = g_dir + "/" + name;
  const std::string temporary = target + ".tmp" + std::to_string(thread);
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, content) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), target.c_str()) != 0) return false;
  const int dir = open(g_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  ok = fsync(dir) == 0;
  close(dir);
  return ok;
}

std::string FileNameOf(const std::string& argument) {
  std::string name;
  for (char c : argument) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name.empty() ? "default" : name;
}

// The reply to L<argument>: the entries of a directory of drive C named with a trailing
// separator, in the order the file system gives them, "." and ".." left out as the server does.
std::string Listing(const std::string& argument) {
  if (g_drive.empty() || argument.size() < 3 || std::toupper(argument[0]) != 'C' ||
      argument[1] != ':' || (argument.back() != '/' && argument.back() != '\\')) {
    return "-\r\n";
  }
  std::string path = g_drive + "/" + argument.substr(2);
  for (char& c : path) c = c == '\\' ? '/' : c;
  const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return "-\r\n";
  std::string reply = "+\r\n../\r\n";
  alignas(dirent64) char buffer[32768];
  for (;;) {
    const ssize_t n = getdents64(dir, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      struct stat status;
      if (fstatat(dir, name, &status, 0) != 0) continue;
      reply += name;
      if (S_ISDIR(status.st_mode)) reply += '/';
      reply += "\r\n";
    }
  }
  close(dir);
  return reply + "\r\n";
}

void Serve(int fd) {
  const unsigned thread = g_next_thread++;
  std::map<std::size_t, std::string> hex_lines;  // "+" and n bytes of hex, by n
  std::string target = "default";
  std::string pending;
  char buffer[65536];
  bool open = SendAll(fd, "+\r\n");
  while (open) {
    const std::size_t end = pending.find('\n');
    if (end == std::string::npos) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    const char command = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    const std::string argument = line.substr(1);
    switch (command) {
      case 'Q':
        SendAll(fd, "+\r\n");
        open = false;
        break;
      case 'V': {
        const std::size_t size = std::strtoul(argument.c_str(), nullptr, 10);
        std::string& reply = hex_lines[size];
        if (reply.empty()) {
          reply = "+";
          for (std::size_t i = 0; i < size; ++i) reply += "4D";
          reply += "\r\n";
        }
        open = SendAll(fd, reply);
        break;
      }
      case 'F':
        target = FileNameOf(argument);
        open = SendAll(fd, "+\r\n");
        break;
      case 'W':
        open = SendAll(
            fd, ReplaceFile(target, morvalen::bench::IniTextOfSize(argument.size() / 2), thread)
                    ? "+\r\n"
                    : "-\r\n");
        break;
      case 'L':
        open = SendAll(fd, Listing(argument));
        break;
      default:
        open = SendAll(fd, "+\r\n");
    }
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--port")
      port = std::atoi(argv[i + 1]);
    else if (option == "--dir")
      g_dir = argv[i + 1];
    else if (option == "--drive")
      g_drive = argv[i + 1];
  }
  if (port <= 0 || g_dir.empty()) {
    std::fprintf(stderr, "usage: morvalen-baseline --port N --dir DIRECTORY [--drive DIRECTORY]\n");
    return 2;
  }
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 128) != 0) {
    std::perror("morvalen-baseline: listen");
    return 1;
  }
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::thread(Serve, fd).detach();
  }
}
