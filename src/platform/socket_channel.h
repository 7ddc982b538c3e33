// Channel over a connected socket descriptor.
#pragma once

#include "platform/channel.h"
#include "platform/unique_fd.h"

namespace morvalen::platform {

/// A Channel on a connected stream socket, which it owns and closes on destruction.
class SocketChannel final : public Channel {
 public:
  /// Takes `socket` over. On a TCP socket it turns Nagle's algorithm off: every reply is one
  /// complete send, and holding back small ones only adds a delayed-ACK wait to each command.
  explicit SocketChannel(UniqueFd socket);

  ssize_t Send(std::span<const char> bytes) override;
  ssize_t Receive(std::span<char> buffer) override;
  /// shutdown(SHUT_RDWR): a pending recv returns at once.
  void Cancel() override;
  bool PeerIsLocal() const override;
  PeerAddress Peer() const override;

  int descriptor() const { return socket_.get(); }

 private:
  UniqueFd socket_;
};

}  // namespace morvalen::platform
