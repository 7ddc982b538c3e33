/*
 * Runs TLS through OpenSSL over a socket that the channel owns. A server loads one context from
 * its certificate and key and shares it among connections; each server channel defers its
 * handshake to the first Send or Receive, while Connect finishes the client's handshake before it
 * returns a channel. Send and Receive both pass through Handshake, and the two flags
 * handshakeDone_ and failed_ decide what they may still do: once failed_ is set, no further TLS
 * call is made on the connection. OpenSSL's error queue belongs to the thread, not to the
 * connection, so the code empties it around its calls.
 */
#include "platform/tls_channel.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/access_log.h"
#include "platform/peer_address.h"
#include "platform/socket_channel.h"

namespace morvalen::platform {
namespace {

// The text of OpenSSL's latest error on this thread, and the thread's error queue emptied.
std::string TakeTlsError() {
  // The newest queue entry is used. With an empty queue the cause lies in the socket, so errno is
  // read instead; an errno of 0 then stands for a peer that simply closed.
  const unsigned long code = ERR_peek_last_error();
  std::string text;
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    text = reason != nullptr ? reason : "TLS error";
  } else {
    text = errno != 0 ? std::strerror(errno) : "connection closed";
  }
  ERR_clear_error();
  return text;
}

// A readable file gives "", otherwise why not (the errno text).
std::string Unreadable(const std::string& path) {
  // Opening the file tests what the later load will need, and yields an errno text such as "No
  // such file or directory", which reads better than OpenSSL's own reason.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return {};
}

// The TLS 1.2 suites offered and accepted: ephemeral key exchange (forward secrecy) with an
// AEAD cipher. CBC suites (LUCKY13 and other padding oracles) and static-RSA key exchange are
// left out; every TLS 1.2 client of the last decade has one of these.
constexpr char kTls12Suites[] =
    "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:!aNULL:!eNULL:!PSK:!SRP";

// Shared by server and client contexts. The cipher list governs TLS 1.2 only; OpenSSL keeps TLS
// 1.3 suites in a separate list.
bool SetCommonOptions(SSL_CTX* context) {
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // A peer that closes without close_notify just ends the stream, as with plain TCP.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION |
                                   SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_dh_auto(context, 1);  // DHE with the built-in groups that fit the key
  return SSL_CTX_set_cipher_list(context, kTls12Suites) == 1;
}

// Without this, Nagle's algorithm can hold back a small reply until earlier data is acknowledged.
// The call has no effect on a Unix-domain socket.
void NoDelay(int socket) {
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // fails harmlessly
}

}  // namespace

std::shared_ptr<const TlsServerContext> TlsServerContext::Load(const std::string& certificate_file,
                                                               const std::string& key_file,
                                                               std::string& error) {
  // Both files are checked before OpenSSL sees either, so a missing key is reported under its own
  // name even when the certificate is bad too.
  for (const std::string* file : {&certificate_file, &key_file}) {
    if (file->empty()) {
      error = "no file named";
      return nullptr;
    }
    const std::string reason = Unreadable(*file);
    if (!reason.empty()) {
      error = *file + ": " + reason;
      return nullptr;
    }
  }
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) {
    error = TakeTlsError();
    return nullptr;
  }
  // From here the shared pointer owns the context, so each early return below frees it.
  std::shared_ptr<const TlsServerContext> loaded(new TlsServerContext(context));
  if (!SetCommonOptions(context)) {
    error = TakeTlsError();
    return nullptr;
  }
  if (SSL_CTX_use_certificate_chain_file(context, certificate_file.c_str()) != 1) {
    error = certificate_file + ": " + TakeTlsError();
    return nullptr;
  }
  // The key is loaded after the certificate so that it can be compared with it. A mismatch found
  // here or by the check below is reported under the key file's name.
  if (SSL_CTX_use_PrivateKey_file(context, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = key_file + ": " + TakeTlsError();
    return nullptr;
  }
  if (SSL_CTX_check_private_key(context) != 1) {
    error = key_file + ": " + TakeTlsError();
    return nullptr;
  }
  return loaded;
}

TlsServerContext::~TlsServerContext() { SSL_CTX_free(context_); }

// Used by Connect. It sets neither a deadline nor peer_, since both serve only the server's
// handshake.
TlsChannel::TlsChannel(UniqueFd socket, ssl_st* ssl, bool handshake_done)
    : socket_(std::move(socket)), ssl_(ssl), handshakeDone_(handshake_done) {
  identity_ = SocketPeerIdentity(socket_.get());
}

// The empty identity is a placeholder. The delegated constructor has moved the socket into socket_
// by the time the body runs, so the real ends are read from there.
TlsChannel::TlsChannel(UniqueFd socket, const TlsServerContext& context,
                       std::chrono::milliseconds handshake_limit)
    : TlsChannel(std::move(socket), context, PeerIdentity{}, handshake_limit) {
  identity_ = SocketPeerIdentity(socket_.get());
  peer_ = AddressOf(identity_.peer);
}

TlsChannel::TlsChannel(UniqueFd socket, const TlsServerContext& context,
                       const PeerIdentity& identity, std::chrono::milliseconds handshake_limit)
    : socket_(std::move(socket)),
      ssl_(SSL_new(context.native())),
      handshakeDone_(false),
      handshakeDeadline_(std::chrono::steady_clock::now() + handshake_limit),
      identity_(identity) {
  // Kept from accept: a peer that gives up during the handshake leaves nothing to ask the
  // socket for.
  peer_ = AddressOf(identity.peer);
  NoDelay(socket_.get());
  // A constructor cannot return an error, so a failed setup is remembered and the first Send or
  // Receive returns -1. SSL_set_fd does not take ownership; socket_ still closes the descriptor.
  if (ssl_ == nullptr || SSL_set_fd(ssl_, socket_.get()) != 1) failed_ = true;
  ERR_clear_error();
}

std::unique_ptr<TlsChannel> TlsChannel::Connect(UniqueFd socket, const std::string& ca_file,
                                                const std::string& host_name, std::string& error) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) {
    error = TakeTlsError();
    return nullptr;
  }
  if (!SetCommonOptions(context)) {
    error = TakeTlsError();
    SSL_CTX_free(context);
    return nullptr;
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  const int trusted = ca_file.empty()
                          ? SSL_CTX_set_default_verify_paths(context)
                          : SSL_CTX_load_verify_locations(context, ca_file.c_str(), nullptr);
  // No SSL object is made unless the trust anchors were loaded, so both failures share the one
  // exit below.
  SSL* ssl = trusted == 1 ? SSL_new(context) : nullptr;
  SSL_CTX_free(context);  // the SSL object holds its own reference
  if (ssl == nullptr) {
    error = (ca_file.empty() ? "" : ca_file + ": ") + TakeTlsError();
    return nullptr;
  }
  // The channel now owns the socket and the SSL object, so a plain return releases both.
  // handshakeDone_ stays false until the end, which keeps the destructor from sending close_notify
  // on a half-made connection.
  std::unique_ptr<TlsChannel> channel(new TlsChannel(std::move(socket), ssl, false));
  NoDelay(channel->socket_.get());
  // An address is checked against the certificate's IP entries, a name against its DNS ones.
  const bool named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host_name.c_str()) == 1 ||
                     (SSL_set1_host(ssl, host_name.c_str()) == 1 &&
                      SSL_set_tlsext_host_name(ssl, host_name.c_str()) == 1);
  if (!named || SSL_set_fd(ssl, channel->socket_.get()) != 1) {
    error = TakeTlsError();
    return nullptr;
  }
  ERR_clear_error();
  // The socket must be blocking: any result but 1 counts as failure, including a mere wish to wait
  // for more data.
  if (SSL_connect(ssl) != 1) {
    // A rejected certificate has a precise reason here, such as an expired date, where the error
    // queue would only say that verification failed.
    const long verified = SSL_get_verify_result(ssl);
    error = verified != X509_V_OK ? X509_verify_cert_error_string(verified) : TakeTlsError();
    ERR_clear_error();
    return nullptr;
  }
  channel->handshakeDone_ = true;
  return channel;
}

TlsChannel::~TlsChannel() {
  if (ssl_ != nullptr) {
    // OpenSSL forbids SSL_shutdown after a fatal error. The socket is still open at this point
    // because members are destroyed after this body.
    if (handshakeDone_ && !failed_) {
      // close_notify, best effort: never wait for a peer that does not read.
      ::fcntl(socket_.get(), F_SETFL, ::fcntl(socket_.get(), F_GETFL) | O_NONBLOCK);
      SSL_shutdown(ssl_);
    }
    SSL_free(ssl_);
  }
  ERR_clear_error();
}

// Non-blocking mode lets poll, not OpenSSL, do the waiting, so that the deadline holds. Once the
// mode is changed, failures leave the loop by break, so the old flags are restored on each path.
std::string TlsChannel::AcceptUntilDeadline() {
  const int fd = socket_.get();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::strerror(errno);
  std::string reason;
  for (;;) {
    // SSL_get_error consults the error queue and TakeTlsError may consult errno, so leftovers from
    // earlier calls would give a wrong verdict or reason.
    ERR_clear_error();
    errno = 0;
    const int result = SSL_accept(ssl_);
    if (result == 1) break;
    const int wanted = SSL_get_error(ssl_, result);
    if (wanted != SSL_ERROR_WANT_READ && wanted != SSL_ERROR_WANT_WRITE) {
      reason = TakeTlsError();
      break;
    }
    // Recomputed each round, so a peer that trickles bytes gains no time: with a limit of 300 ms
    // and 120 ms gone, the next wait is at most 180 ms. Less than a whole millisecond left counts
    // as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        handshakeDeadline_ - std::chrono::steady_clock::now());
    pollfd waiting{fd, static_cast<short>(wanted == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    // A Cancel (shutdown) makes the socket readable and the next SSL_accept fail.
    const int ready =
        left.count() > 0
            ? ::poll(&waiting, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)))
            : 0;
    if (ready == 0) {
      reason = "timed out";
      break;
    }
    // A wait interrupted by a signal goes round again with the time that remains.
    if (ready < 0 && errno != EINTR) {
      reason = std::strerror(errno);
      break;
    }
  }
  ERR_clear_error();
  ::fcntl(fd, F_SETFL, flags);  // replies and reads block again, as on a plain connection
  return reason;
}

// The outcome is kept: the handshake is tried once, and a failure is logged once however many
// calls follow.
bool TlsChannel::Handshake() {
  if (handshakeDone_) return true;
  if (failed_) return false;
  const std::string reason = AcceptUntilDeadline();
  if (reason.empty()) {
    handshakeDone_ = true;
    return true;
  }
  failed_ = true;
  LogRefusedConnection(peer_, "TLS handshake failed: " + reason);
  return false;
}

ssize_t TlsChannel::Send(std::span<const char> bytes) {
  // Handshake still returns true for a connection that broke after its handshake, so failed_ needs
  // its own test.
  if (!Handshake() || failed_) return -1;
  // SSL_write is undefined for zero bytes. An empty Send therefore does nothing beyond completing
  // the handshake.
  if (bytes.empty()) return 0;
  // Partial writes are off by default in OpenSSL, so on this blocking socket the call returns only
  // when all bytes passed to it are written. A buffer above INT_MAX is cut to that length, and the
  // result tells the caller how much went.
  const int n =
      SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)));
  if (n > 0) return n;
  failed_ = true;
  ERR_clear_error();
  return -1;
}

ssize_t TlsChannel::Receive(std::span<char> buffer) {
  if (!Handshake() || failed_) return -1;
  const int n = SSL_read(ssl_, buffer.data(),
                         static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX)));
  if (n > 0) return n;
  // The reason must be fetched before the queue is cleared, because SSL_get_error reads the queue.
  // An orderly end gives 0 once; failed_ then makes later calls return -1.
  const int reason = SSL_get_error(ssl_, n);
  ERR_clear_error();
  failed_ = true;
  return reason == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

// Touches only the socket, never the SSL object, which is not thread-safe, so another thread may
// call it during a read or write. Shutting down rather than closing keeps the descriptor number
// from being reused under that thread.
void TlsChannel::Cancel() { ::shutdown(socket_.get(), SHUT_RDWR); }

bool TlsChannel::WaitForCancel(std::chrono::milliseconds limit) {
  return WaitForSocketHangup(socket_.get(), limit);
}

PeerIdentity TlsChannel::Peer() const { return identity_; }

}  // namespace morvalen::platform
