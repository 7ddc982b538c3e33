// TLS connections for the client (TLS 1.2 or later), on a connected TCP socket.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "client/result.h"
#include "client/transport.h"
#include "platform/unique_fd.h"

namespace morvalen::client {

struct TlsOptions {
  bool enabled = false;
  /// PEM certificates to trust; empty for the system's store.
  std::string ca_file;
};

/// Runs the TLS handshake on `socket` (connected, non-blocking) within `timeout` and returns the
/// transport over it. The server's certificate must chain to a trusted certificate and name
/// `host` (a DNS name or an IP address). kConnectFailed otherwise, with the reason.
Result<std::unique_ptr<Transport>> StartTls(platform::UniqueFd socket, const std::string& host,
                                            const TlsOptions& options,
                                            std::chrono::milliseconds timeout);

}  // namespace morvalen::client
