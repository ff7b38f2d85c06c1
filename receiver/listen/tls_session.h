// The server side of TLS over a non-blocking socket the owner watches: the
// handshake and the reads step by step, each returning at once with what it
// needs next, so that many connections share one epoll set.
//
// TlsServerContext is made once from the listener's QSslConfiguration
// (receiver/tls/tls_files.h): its certificate chain and key, TLS 1.2 or newer,
// and, when it verifies peers, the CA certificates every client's
// certificate must verify against.
//
// Bytes the TLS layer has taken from the socket but not handed over yet are
// not seen by a watch of the socket: an owner that stops reading before a
// read says WantRead must come back without waiting for the socket
// (Buffered).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <QSslConfiguration>

#include "common/syslog/receiver_counters.h"
#include "platform/error.h"

struct ssl_ctx_st;
struct ssl_st;

namespace receiver {

class TlsServerContext {
 public:
  // Fails with EBADMSG ("TLS configuration") when OpenSSL takes none of its
  // certificate or key, with the library's reason as the path.
  static platform::Error Make(const QSslConfiguration& config, std::unique_ptr<TlsServerContext>& out);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

  ssl_ctx_st* get() const { return ctx_; }

 private:
  explicit TlsServerContext(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ssl_ctx_st* ctx_;
};

class TlsSession {
 public:
  // What a step needs next.
  enum class Want {
    Nothing,  // done: the handshake ended, or the read handed bytes over
    Read,     // the socket's next bytes
    Write,    // room in the socket to write (a handshake's reply)
    Closed,   // the peer closed the connection (its close alert, or the stream's end)
    Failed,   // the handshake failed, or the connection broke
  };

  // `fd` stays the caller's and must outlive the session.
  TlsSession(const TlsServerContext& context, int fd);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Takes the handshake as far as it goes now.
  Want Handshake();
  bool encrypted() const { return encrypted_; }

  // Reads at most `size` bytes of the peer's data into `out`; `got` is how
  // many. Want::Nothing when it read some.
  Want Read(unsigned char* out, std::size_t size, std::size_t& got);

  // Whether the TLS layer holds bytes it has read from the socket and not
  // handed over yet.
  bool Buffered() const;

  // Why the handshake failed, and the library's words for it.
  TlsRefusal refusal() const { return refusal_; }
  const std::string& failure() const { return failure_; }

 private:
  Want Step(int result, bool handshake);

  ssl_st* ssl_;
  bool encrypted_ = false;
  TlsRefusal refusal_ = TlsRefusal::None;
  std::string failure_;
};

}  // namespace receiver
