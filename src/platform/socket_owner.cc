#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

namespace morvalen::platform {
namespace {

// The kernel answers a lookup within the send call; the limit only guards against a kernel
// that never does.
constexpr timeval kReplyLimit{1, 0};

void CopyAddress(const Endpoint& endpoint, __be32 (&to)[4]) {
  const std::size_t length = endpoint.family == Endpoint::Family::kIPv4 ? 4 : 16;
  std::memcpy(to, endpoint.address.data(), length);
}

}  // namespace

std::optional<std::uint32_t> TcpSocketOwner(const Endpoint& client, const Endpoint& server) {
  if (client.family != server.family) return std::nullopt;
  std::uint8_t family;
  switch (client.family) {
    case Endpoint::Family::kIPv4:
      family = AF_INET;
      break;
    case Endpoint::Family::kIPv6:
      family = AF_INET6;
      break;
    default:
      return std::nullopt;
  }
  UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!netlink) return std::nullopt;
  ::setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &kReplyLimit, sizeof kReplyLimit);

  // One exact lookup (no dump): the socket whose own end is `client` and far end `server`.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  constexpr std::uint32_t kSequence = 1;
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = kSequence;
  message.request.sdiag_family = family;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(client.port);
  message.request.id.idiag_dport = htons(server.port);
  CopyAddress(client, message.request.id.idiag_src);
  CopyAddress(server, message.request.id.idiag_dst);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(netlink.get(), &message, sizeof message, 0,
                    reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof message)) return std::nullopt;

  alignas(nlmsghdr) char buffer[8192];
  ssize_t received;
  do {
    received = ::recv(netlink.get(), buffer, sizeof buffer, 0);
  } while (received < 0 && errno == EINTR);
  if (received <= 0) return std::nullopt;
  auto length = static_cast<unsigned int>(received);
  for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, length);
       header = NLMSG_NEXT(header, length)) {
    if (header->nlmsg_seq != kSequence) continue;
    // NLMSG_ERROR: no such socket (ENOENT) or the lookup was refused.
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* reply = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // An IPv4 lookup also finds an IPv6 socket that reached an IPv4-mapped address: the kernel
    // keeps both in one table and reports the socket's own family.
    const bool family_fits =
        reply->idiag_family == family || (family == AF_INET && reply->idiag_family == AF_INET6);
    if (!family_fits || reply->id.idiag_sport != message.request.id.idiag_sport ||
        reply->id.idiag_dport != message.request.id.idiag_dport) {
      return std::nullopt;
    }
    // A socket that no process holds any more (time-wait, or closed while data or a FIN was
    // still in flight: an orphan) has no inode, and the kernel reports it as uid 0: it has no
    // owner at all.
    if (reply->idiag_inode == 0) return std::nullopt;
    return reply->idiag_uid;
  }
  return std::nullopt;
}

std::uint32_t EffectiveUserId() { return ::geteuid(); }

}  // namespace morvalen::platform
