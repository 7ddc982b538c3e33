/*
 * Sets up a verified TLS session on a connected socket and carries bytes over it. StartTls
 * prepares the context and session, runs the handshake, then moves both and the socket into a
 * TlsTransport. Handshake, Send and Receive share a loop: make the SSL call, pass a failure to
 * Await, and repeat the call when it returns 1. OpenSSL keeps its errors in a per-thread queue
 * that SSL_get_error consults, so paths that give up empty it, or a stale entry would distort a
 * later call.
 */
#include "client/tls_transport.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "client/socket_transport.h"

namespace morvalen::client {
namespace {

using Clock = std::chrono::steady_clock;

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using UniqueContext = std::unique_ptr<SSL_CTX, ContextFree>;
using UniqueSsl = std::unique_ptr<SSL, SslFree>;

// The latest OpenSSL error as text, and the queue emptied.
std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "the connection failed";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// What to do after an SSL call returned `result`: wait (1), give up (-1), or the peer closed (0).
int Await(SSL* ssl, int fd, int result, Clock::time_point deadline) {
  // The direction to wait for comes from OpenSSL, not from the caller's operation: a write may
  // first need to read a protocol message, and a read may need to write one. This must directly
  // follow the failed call on the same thread.
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
      return WaitForSocket(fd, POLLIN, deadline) == 1 ? 1 : -1;
    case SSL_ERROR_WANT_WRITE:
      return WaitForSocket(fd, POLLOUT, deadline) == 1 ? 1 : -1;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    case SSL_ERROR_SYSCALL:
      // An end of the stream without close_notify is a closed connection for this protocol,
      // whose own Q reply already told that the session ended.
      return ERR_peek_error() == 0 ? 0 : -1;
    default:
      return -1;
  }
}

class TlsTransport final : public Transport {
 public:
  TlsTransport(UniqueContext context, UniqueSsl ssl, platform::UniqueFd socket)
      : context_(std::move(context)), ssl_(std::move(ssl)), socket_(std::move(socket)) {}
  ~TlsTransport() override {
    (void)SSL_shutdown(ssl_.get());  // one attempt, no wait: the socket closes next
    ERR_clear_error();
  }

  bool Send(std::string_view bytes, std::chrono::milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    while (!bytes.empty()) {
      std::size_t written = 0;
      // Partial writes are not enabled, so success covers the whole view. A retry after waiting
      // must offer the same bytes, which holds because the view moves only on success.
      const int result = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written);
      if (result == 1) {
        bytes.remove_prefix(written);
        continue;
      }
      if (Await(ssl_.get(), socket_.get(), result, deadline) != 1) {
        ERR_clear_error();
        return false;
      }
    }
    return true;
  }

  bool PeerClosed() override {
    pollfd entry{socket_.get(), POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0) return false;
    char byte = 0;
    std::size_t read = 0;
    // A readable socket need not hold application data: a TLS 1.3 session ticket also wakes poll.
    // Peeking processes such records and then reports WANT_READ, which counts as open, while
    // application data stays for the next Receive.
    const int result = SSL_peek_ex(ssl_.get(), &byte, 1, &read);
    if (result == 1) return false;
    // Fetched before the queue is cleared, because the classification depends on the queue.
    const int error = SSL_get_error(ssl_.get(), result);
    ERR_clear_error();
    return error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
  }

  Received Receive(char* buffer, std::size_t capacity, std::chrono::milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      std::size_t read = 0;
      // Reading comes before waiting because decrypted bytes can already sit inside the SSL
      // object, where poll cannot see them. If a record of 100 bytes is read with a capacity of
      // 40, the other 60 are there.
      const int result = SSL_read_ex(ssl_.get(), buffer, capacity, &read);
      if (result == 1) return {ReceiveStatus::kData, read};
      const int next = Await(ssl_.get(), socket_.get(), result, deadline);
      if (next == 1) continue;
      ERR_clear_error();
      if (next == 0) return {ReceiveStatus::kClosed};
      return {Clock::now() >= deadline ? ReceiveStatus::kTimedOut : ReceiveStatus::kFailed};
    }
  }

 private:
  // Members are destroyed in reverse order: the socket closes first, then the session and the
  // context are freed. SSL_set_fd does not pass ownership of the descriptor, so socket_ alone
  // closes it.
  UniqueContext context_;
  UniqueSsl ssl_;
  platform::UniqueFd socket_;
};

// The first byte of every TLS record is its content type, 20 to 24; the server's plain greeting
// starts with '+'. Peeking at it tells a plain port from a TLS one at once, where the handshake
// would wait for a record that never comes.
enum class FirstByte { kNone, kTls, kPlain, kClosed };

FirstByte PeekFirstByte(int fd) {
  unsigned char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return FirstByte::kClosed;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? FirstByte::kNone : FirstByte::kClosed;
  // '+' is 43 and gives kPlain; a handshake record has type 22 and gives kTls.
  return byte >= 20 && byte <= 24 ? FirstByte::kTls : FirstByte::kPlain;
}

constexpr char kPlainPortHint[] =
    "this is the server's plain port: leave out --tls (and tls in the hosts file), or use its "
    "TLS port";

bool IsIpAddress(const std::string& host) {
  unsigned char address[16];
  return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

Result<std::unique_ptr<Transport>> StartTls(platform::UniqueFd socket, const std::string& host,
                                            const TlsOptions& options,
                                            std::chrono::milliseconds timeout) {
  auto failed = [&](const std::string& why) {
    ERR_clear_error();
    return Error{ErrorKind::kConnectFailed, "TLS with " + host + ": " + why};
  };
  UniqueContext context(SSL_CTX_new(TLS_client_method()));
  if (!context) return failed(OpenSslError());
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  // With SSL_VERIFY_PEER a client aborts the handshake when the certificate check fails; otherwise
  // it would carry on regardless.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_mode(context.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The two sources are alternatives: when a CA file is given, the system's store is not loaded,
  // so the file must hold every root that is needed.
  const int loaded = options.ca_file.empty() ? SSL_CTX_set_default_verify_paths(context.get())
                                             : SSL_CTX_load_verify_locations(
                                                   context.get(), options.ca_file.c_str(), nullptr);
  if (loaded != 1) {
    return failed(options.ca_file.empty() ? "cannot load the system's certificates"
                                          : "cannot load CA file '" + options.ca_file + "'");
  }
  UniqueSsl ssl(SSL_new(context.get()));
  if (!ssl || SSL_set_fd(ssl.get(), socket.get()) != 1) return failed(OpenSslError());
  // The certificate must name the host as it was asked for: a DNS name, or an IP address.
  if (IsIpAddress(host)) {
    // An address is compared with the certificate's IP entries. No server name is sent in this
    // case, as that TLS extension carries DNS names only.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) != 1) {
      return failed(OpenSslError());
    }
  } else if (SSL_set1_host(ssl.get(), host.c_str()) != 1 ||
             SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1) {
    return failed(OpenSslError());
  }
  // The clock starts here, so loading certificates does not use up the handshake's time.
  const auto deadline = Clock::now() + timeout;
  FirstByte first = FirstByte::kNone;
  for (;;) {
    // Looks before SSL_connect consumes the bytes, and on each pass until one has been seen. After
    // that the next unread byte may lie inside a record and would say nothing about the protocol.
    if (first == FirstByte::kNone) {
      first = PeekFirstByte(socket.get());
      if (first == FirstByte::kPlain)
        return failed("the server answered in plain text; " + std::string(kPlainPortHint));
    }
    const int result = SSL_connect(ssl.get());
    if (result == 1) break;
    // Tested before Await, which would reduce a rejected certificate to a plain -1 and lose the
    // reason. The verify result stays X509_V_OK for other protocol errors, and those go on to the
    // general handling.
    if (SSL_get_error(ssl.get(), result) == SSL_ERROR_SSL &&
        SSL_get_verify_result(ssl.get()) != X509_V_OK) {
      return failed(std::string("certificate not trusted: ") +
                    X509_verify_cert_error_string(SSL_get_verify_result(ssl.get())));
    }
    const int next = Await(ssl.get(), socket.get(), result, deadline);
    if (next == 1) continue;
    // A plain greeting may have arrived since the peek at the top of the loop, so look once more
    // before choosing the message.
    if (first == FirstByte::kNone || first == FirstByte::kClosed) {
      first = PeekFirstByte(socket.get());
      if (first == FirstByte::kPlain) {
        return failed("the server answered in plain text; " + std::string(kPlainPortHint));
      }
    }
    // Nothing of TLS came back: a plain port that closed at the first bytes of the handshake.
    const std::string hint =
        first == FirstByte::kTls ? "" : " (if " + std::string(kPlainPortHint) + ")";
    if (next == 0) return failed("the server closed the connection during the handshake" + hint);
    if (Clock::now() >= deadline) return failed("no handshake within the time-out" + hint);
    return failed(OpenSslError() + hint);
  }
  return std::unique_ptr<Transport>(
      std::make_unique<TlsTransport>(std::move(context), std::move(ssl), std::move(socket)));
}

}  // namespace morvalen::client
