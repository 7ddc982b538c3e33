/*
 * Exercises the listener over real loopback sockets: parsing, tags and peers, the IPv4 fallback,
 * and the stop, hang-up and busy-port answers. Apart from the busy-port check, listeners ask for
 * port 0, and LocalPort reads back the port that the kernel chose, so no fixed port has to be
 * free. The kernel completes a connection before it is accepted, so one thread can be client and
 * server in turn. Turning IPv6 off cannot be undone, so that test forks a child for it.
 */
#include "platform/tcp_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace morvalen::platform {
namespace {

std::uint16_t LocalPort(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  EXPECT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
  return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

// Returns once the kernel has queued the connection at the listener, so AcceptNext may be called
// afterwards on the same thread. A failed connect is recorded as a test failure, and the socket is
// returned all the same.
UniqueFd ConnectTo(int family, const char* text, std::uint16_t port) {
  UniqueFd socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage address{};
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    ::inet_pton(AF_INET6, text, &v6.sin6_addr);
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    ::inet_pton(AF_INET, text, &v4.sin_addr);
  }
  EXPECT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << text;
  return socket;
}

// Binds to ::1 as well as opening a socket, because a host with IPv6 disabled by a setting may
// still create IPv6 sockets. Port 0 avoids a clash with a port in use.
bool HostHasIPv6() {
  UniqueFd probe(::socket(AF_INET6, SOCK_STREAM, 0));
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  return probe && ::bind(probe.get(), reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
}

// For the rest of the calling process: socket(AF_INET6, ...) fails with EAFNOSUPPORT, as on a
// host whose kernel has IPv6 off. Only for a child process of its own.
bool TurnIPv6Off() {
  // Loads the system call number and, unless it is socket, jumps 3 instructions ahead to the final
  // "allow". Otherwise it loads the first argument: AF_INET6 falls through to the error, and any
  // other family jumps 1 ahead to "allow". A change in the number of instructions must adjust
  // these jump distances.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // An unprivileged process may install a filter only after it has set no-new-privileges, so the
  // order matters.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(TcpListenerTest, ParsesAddressLists) {
  const auto parsed = ParseListenAddresses(" 127.0.0.1 ,::1,0.0.0.0,::");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 4u);
  EXPECT_EQ((*parsed)[0].family, AF_INET);
  EXPECT_EQ((*parsed)[0].text, "127.0.0.1");
  // Bytes are in network order: 127 comes first for IPv4, and the 1 of ::1 is the last of 16.
  EXPECT_EQ((*parsed)[0].bytes[0], 127);
  EXPECT_EQ((*parsed)[1].family, AF_INET6);
  EXPECT_EQ((*parsed)[1].bytes[15], 1);
  // Covers empty entries, a host name, a port, brackets, an address with three parts, and a blank
  // inside an entry, which trimming leaves there.
  for (const char* bad :
       {"", ",", "::1,", "localhost", "127.0.0.1:80", "[::1]", "1.2.3", "::1 ::2"}) {
    EXPECT_FALSE(ParseListenAddresses(bad)) << bad;
  }
}

TEST(TcpListenerTest, AcceptsOnEveryAddressWithItsTag) {
  if (!HostHasIPv6()) GTEST_SKIP() << "IPv6 is off on this host";
  TcpListener listener;
  StopEvent stop;
  // The parsed list is a temporary that lives until the end of this statement, long enough for
  // Add, which keeps no reference to the address.
  ASSERT_EQ(listener.Add(*ParseListenAddresses("127.0.0.1")->data(), 0, 8, 1),
            TcpListener::Failure::kNone);
  const std::uint16_t v4_port = LocalPort(listener.FirstDescriptor());
  ASSERT_EQ(listener.Add(*ParseListenAddresses("::")->data(), 0, 8, 2),
            TcpListener::Failure::kNone);

  UniqueFd first = ConnectTo(AF_INET, "127.0.0.1", v4_port);
  TcpListener::Accepted accepted = listener.AcceptNext(stop);
  ASSERT_TRUE(accepted.socket);
  EXPECT_EQ(accepted.tag, 1);
  EXPECT_EQ(accepted.peer.Text(), "127.0.0.1");

  // "::" is dual-stack: an IPv4 client reaches it and is seen as IPv4, an IPv6 one as IPv6.
  const std::uint16_t dual_port = LocalPort(listener.Descriptor(1));
  for (const auto& [family, text] : {std::pair{AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}}) {
    UniqueFd client = ConnectTo(family, text, dual_port);
    TcpListener::Accepted dual = listener.AcceptNext(stop);
    ASSERT_TRUE(dual.socket) << text;
    EXPECT_EQ(dual.tag, 2);
    // The IPv4 client arrives as an IPv4-mapped IPv6 address, so this holds only if the peer was
    // normalised.
    EXPECT_EQ(dual.peer.family, family) << text;
    EXPECT_EQ(dual.peer.Text(), text);
  }
}

TEST(TcpListenerTest, WildcardFallsBackToIPv4WhereIPv6IsOff) {
  // In a child process, since the filter cannot be taken off again. Its exit status says
  // which step failed.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // _exit leaves without running the exit handlers and buffer flushes that the child inherited
    // from the test program.
    if (!TurnIPv6Off()) ::_exit(10);
    TcpListener listener;
    if (listener.Add(*ParseListenAddresses("::")->data(), 0, 8, 0) != TcpListener::Failure::kNone) {
      ::_exit(11);
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener.FirstDescriptor(), reinterpret_cast<sockaddr*>(&bound), &length);
    // The bound family shows that the fallback took place, since Add itself answers kNone in
    // either case.
    if (bound.ss_family != AF_INET) ::_exit(12);
    if (reinterpret_cast<sockaddr_in&>(bound).sin_addr.s_addr != htonl(INADDR_ANY)) ::_exit(13);
    // Only the wildcard falls back: a named IPv6 address is a failure to report.
    if (listener.Add(*ParseListenAddresses("::1")->data(), 0, 8, 0) !=
        TcpListener::Failure::kNoSocket) {
      ::_exit(14);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so this comes before the code is read.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TcpListenerTest, HangupAndStopAndBusyPort) {
  TcpListener listener;
  StopEvent stop;
  StopEvent hangup;
  ASSERT_EQ(listener.Add(*ParseListenAddresses("127.0.0.1")->data(), 0, 8, 0),
            TcpListener::Failure::kNone);
  const std::uint16_t port = LocalPort(listener.FirstDescriptor());

  TcpListener second;
  // SO_REUSEADDR does not let a second socket listen on a port that already has a listener.
  EXPECT_EQ(second.Add(*ParseListenAddresses("127.0.0.1")->data(), port, 8, 0),
            TcpListener::Failure::kCannotBind);
  // Also shows that errno outlives the closing of the socket that failed.
  EXPECT_EQ(errno, EADDRINUSE);

  // Raised before the call, so poll returns at once and no second thread is needed.
  hangup.Raise();
  EXPECT_TRUE(listener.AcceptNext(stop, &hangup).hangup);
  EXPECT_FALSE(hangup.IsRaised());  // cleared: the next wait does not see it again
  stop.Raise();
  EXPECT_TRUE(listener.AcceptNext(stop, &hangup).stopped);
}

}  // namespace
}  // namespace morvalen::platform
