// Channel over a connected socket descriptor.
#pragma once

#include "platform/channel.h"
#include "platform/unique_fd.h"

namespace morvalen::platform {

/// A Channel on a connected stream socket, which it owns and closes on destruction.
class SocketChannel final : public Channel {
 public:
  explicit SocketChannel(UniqueFd socket) : socket_(std::move(socket)) {}

  ssize_t Send(std::span<const char> bytes) override;
  ssize_t Receive(std::span<char> buffer) override;
  /// shutdown(SHUT_RDWR): a pending recv returns at once.
  void Cancel() override;
  bool PeerIsLocal() const override;

  int descriptor() const { return socket_.get(); }

 private:
  UniqueFd socket_;
};

}  // namespace morvalen::platform
