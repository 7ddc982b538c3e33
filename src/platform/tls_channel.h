// TLS over a connected socket (OpenSSL), for the optional TLS listener and its clients.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/channel.h"
#include "platform/peer_address.h"
#include "platform/unique_fd.h"

struct ssl_ctx_st;
struct ssl_st;

namespace morvalen::platform {

/// A server's certificate chain and key, with the protocol floor (TLS 1.2) and, for TLS 1.2,
/// only forward-secret key exchange (ECDHE, DHE) with AEAD ciphers: no CBC suite (padding
/// oracles) and no static RSA (no forward secrecy). TLS 1.3 suites are OpenSSL's. Immutable
/// once loaded: a renewal loads a new one, and connections keep the one they started with.
class TlsServerContext {
 public:
  /// Reads the PEM certificate chain and private key. nullptr with `error` naming the file and
  /// the reason when a file cannot be read, is not PEM, or the key does not match.
  static std::shared_ptr<const TlsServerContext> Load(const std::string& certificate_file,
                                                      const std::string& key_file,
                                                      std::string& error);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

  ssl_ctx_st* native() const { return context_; }

 private:
  explicit TlsServerContext(ssl_ctx_st* context) : context_(context) {}
  ssl_ctx_st* context_;
};

/// A Channel that speaks TLS on a socket it owns. One Send is one TLS write of the whole
/// buffer (a reply stays one piece for the peer's reader); one Receive is one TLS read.
/// Cancel shuts the socket down, which ends a pending handshake, read or write.
class TlsChannel final : public Channel {
 public:
  /// Server side. The handshake runs on the first Send or Receive, in the caller's task (the
  /// connection's) and never in the accepting one. It must be done within `handshake_limit`
  /// of this construction, the wait for the peer's first byte included: a peer that sends
  /// nothing, half a ClientHello or plain text holds its connection no longer. A failed or
  /// timed-out handshake fails that call and every later one, and logs a refused connection.
  /// `identity` holds both ends of the connection as accept gave them (AcceptedPeerIdentity).
  TlsChannel(UniqueFd socket, const TlsServerContext& context, const PeerIdentity& identity,
             std::chrono::milliseconds handshake_limit);
  /// The same with both ends taken from the socket now.
  TlsChannel(UniqueFd socket, const TlsServerContext& context,
             std::chrono::milliseconds handshake_limit);

  /// Client side: shakes hands at once, verifying the server's certificate against the PEM
  /// `ca_file` (the system's trust store when empty) and its name against `host_name` (an IP
  /// address or a DNS name). nullptr with `error` on failure.
  static std::unique_ptr<TlsChannel> Connect(UniqueFd socket, const std::string& ca_file,
                                             const std::string& host_name, std::string& error);

  ~TlsChannel() override;
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  ssize_t Send(std::span<const char> bytes) override;
  ssize_t Receive(std::span<char> buffer) override;
  void Cancel() override;
  bool WaitForCancel(std::chrono::milliseconds limit) override;
  /// Both ends as they were when the channel was made: a peer that resets the connection
  /// keeps its address.
  PeerIdentity Peer() const override;

 private:
  TlsChannel(UniqueFd socket, ssl_st* ssl, bool handshake_done);
  bool Handshake();
  /// SSL_accept on the socket made non-blocking, each wait bounded by handshakeDeadline_; the
  /// socket is blocking again afterwards. An empty text on success, else the reason.
  std::string AcceptUntilDeadline();

  UniqueFd socket_;
  ssl_st* ssl_;
  bool handshakeDone_;
  bool failed_ = false;
  std::chrono::steady_clock::time_point handshakeDeadline_;  ///< server side
  PeerAddress peer_;  ///< the server side's peer, for the log line of a failed handshake
  PeerIdentity identity_;
};

}  // namespace morvalen::platform
