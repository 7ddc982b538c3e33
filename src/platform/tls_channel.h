// TLS over a connected socket (OpenSSL), for the optional TLS listener and its clients.
#pragma once

#include <memory>
#include <string>

#include "platform/channel.h"
#include "platform/peer_address.h"
#include "platform/unique_fd.h"

struct ssl_ctx_st;
struct ssl_st;

namespace morvalen::platform {

/// A server's certificate chain and key, with the protocol floor (TLS 1.2). Immutable once
/// loaded: a renewal loads a new one, and connections keep the one they started with.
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
  /// connection's, under its idle watchdog) and never in the accepting one. A failed handshake
  /// fails that call and every later one, and logs a refused connection.
  TlsChannel(UniqueFd socket, const TlsServerContext& context);
  /// The same with both ends of the connection as accept gave them (see AcceptedPeerIdentity).
  TlsChannel(UniqueFd socket, const TlsServerContext& context, const PeerIdentity& identity);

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

  UniqueFd socket_;
  ssl_st* ssl_;
  bool handshakeDone_;
  bool failed_ = false;
  PeerAddress peer_;  ///< the server side's peer, for the log line of a failed handshake
  PeerIdentity identity_;
};

}  // namespace morvalen::platform
