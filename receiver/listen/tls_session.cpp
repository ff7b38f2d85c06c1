#include "receiver/listen/tls_session.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

namespace receiver {

namespace {

// The library's reason for the last failure on this thread, and the queue
// cleared.
std::string TakeErrorText() {
  std::string text;
  for (unsigned long e; (e = ERR_get_error()) != 0;) {
    char line[256];
    ERR_error_string_n(e, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

template <typename T, typename Read>
T* FromPem(const QByteArray& pem, Read read) {
  BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  T* made = read(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return made;
}

platform::Error Refused(const std::string& why) { return platform::Error(EBADMSG, "TLS configuration", why); }

// The socket under a session, read and written as the listener reads plain
// connections: never waiting, and writing with MSG_NOSIGNAL, so that a peer
// gone in the middle of a handshake's reply is an error of that connection
// and not a SIGPIPE that ends the receiver. The descriptor is the BIO's data.
int SocketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

int SocketWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do {
    n = ::send(SocketOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int SocketRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do {
    n = ::recv(SocketOf(bio), data, static_cast<std::size_t>(size), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

long SocketControl(BIO*, int command, long, void*) {
  // Writes go straight to the socket: nothing waits for a flush.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int SocketDestroy(BIO*) { return 1; }  // the descriptor is the connection's

const BIO_METHOD* SocketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "veltrad socket");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, SocketWrite);
    BIO_meth_set_read(m, SocketRead);
    BIO_meth_set_ctrl(m, SocketControl);
    BIO_meth_set_create(m, SocketCreate);
    BIO_meth_set_destroy(m, SocketDestroy);
    return m;
  }();
  return method;
}

}  // namespace

platform::Error TlsServerContext::Make(const QSslConfiguration& config, std::unique_ptr<TlsServerContext>& out) {
  ERR_clear_error();
  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (raw == nullptr) return Refused(TakeErrorText());
  std::unique_ptr<TlsServerContext> made(new TlsServerContext(raw));
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  // The listener never writes but for TLS itself; a record may go out in
  // pieces, as the socket takes it.
  SSL_CTX_set_mode(raw, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // No session cache and no tickets: each connection is one long session,
  // and the listener sends nothing after the handshake. A client that never
  // reads would otherwise hold the tickets unread at its close, and its
  // kernel answers such a close with a reset, which throws away what the
  // client sent last and the listener had not read yet.
  SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(raw, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(raw, 0);

  const QList<QSslCertificate> chain = config.localCertificateChain();
  if (chain.isEmpty()) return Refused("no certificate");
  for (qsizetype i = 0; i < chain.size(); ++i) {
    X509* cert = FromPem<X509>(chain[i].toPem(), PEM_read_bio_X509);
    if (cert == nullptr) return Refused(TakeErrorText());
    // The first is the listener's own; the rest its chain.
    const int ok = i == 0 ? SSL_CTX_use_certificate(raw, cert) : SSL_CTX_add1_chain_cert(raw, cert);
    X509_free(cert);
    if (ok != 1) return Refused(TakeErrorText());
  }
  EVP_PKEY* key = FromPem<EVP_PKEY>(config.privateKey().toPem(), PEM_read_bio_PrivateKey);
  if (key == nullptr) return Refused(TakeErrorText());
  const int keyOk = SSL_CTX_use_PrivateKey(raw, key);
  EVP_PKEY_free(key);
  if (keyOk != 1 || SSL_CTX_check_private_key(raw) != 1) return Refused(TakeErrorText());

  if (config.peerVerifyMode() == QSslSocket::VerifyPeer) {
    X509_STORE* store = SSL_CTX_get_cert_store(raw);
    for (const QSslCertificate& authority : config.caCertificates()) {
      X509* cert = FromPem<X509>(authority.toPem(), PEM_read_bio_X509);
      if (cert == nullptr) return Refused(TakeErrorText());
      const int ok = X509_STORE_add_cert(store, cert);
      X509_free(cert);
      if (ok != 1) return Refused(TakeErrorText());
    }
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  out = std::move(made);
  return platform::Error();
}

TlsServerContext::~TlsServerContext() { SSL_CTX_free(ctx_); }

TlsSession::TlsSession(const TlsServerContext& context, int fd) : ssl_(SSL_new(context.get())) {
  if (ssl_ == nullptr) return;
  BIO* bio = SocketMethod() != nullptr ? BIO_new(SocketMethod()) : nullptr;
  if (bio == nullptr) {
    // Handshake() says the session cannot be used.
    SSL_free(std::exchange(ssl_, nullptr));
    return;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  SSL_set_bio(ssl_, bio, bio);  // the session owns it now
  SSL_set_accept_state(ssl_);
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

TlsSession::Want TlsSession::Handshake() {
  if (ssl_ == nullptr) {
    refusal_ = TlsRefusal::Failed;
    failure_ = "no TLS session could be made";
    return Want::Failed;
  }
  if (encrypted_) return Want::Nothing;
  ERR_clear_error();
  errno = 0;  // a failed step with errno still 0 is the stream's end
  const int result = SSL_do_handshake(ssl_);
  if (result == 1) {
    encrypted_ = true;
    return Want::Nothing;
  }
  return Step(result, true);
}

TlsSession::Want TlsSession::Read(unsigned char* out, std::size_t size, std::size_t& got) {
  got = 0;
  if (ssl_ == nullptr || !encrypted_) return Want::Failed;
  ERR_clear_error();
  errno = 0;
  const int result = SSL_read_ex(ssl_, out, size, &got);
  if (result == 1) return Want::Nothing;
  return Step(result, false);
}

bool TlsSession::Buffered() const { return ssl_ != nullptr && SSL_has_pending(ssl_) == 1; }

TlsSession::Want TlsSession::Step(int result, bool handshake) {
  const int savedErrno = errno;
  const int error = SSL_get_error(ssl_, result);
  switch (error) {
    case SSL_ERROR_WANT_READ: return Want::Read;
    case SSL_ERROR_WANT_WRITE: return Want::Write;
    case SSL_ERROR_ZERO_RETURN:
      if (handshake) {
        refusal_ = TlsRefusal::Closed;
        failure_ = "the client closed the connection";
      }
      return Want::Closed;
    default: break;
  }
  const unsigned long first = ERR_peek_error();
  const bool eof = (error == SSL_ERROR_SYSCALL && first == 0 && savedErrno == 0) ||
                   (error == SSL_ERROR_SSL && ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
  failure_ = TakeErrorText();
  if (failure_.empty())
    failure_ = error == SSL_ERROR_SYSCALL && savedErrno != 0 ? std::strerror(savedErrno) : "connection closed";
  if (!handshake) return eof ? Want::Closed : Want::Failed;
  if (eof) {
    refusal_ = TlsRefusal::Closed;
  } else if (const long verified = SSL_get_verify_result(ssl_); verified != X509_V_OK) {
    switch (verified) {
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: refusal_ = TlsRefusal::UnknownIssuer; break;
      default: refusal_ = TlsRefusal::BadCertificate; break;
    }
    failure_ = X509_verify_cert_error_string(verified);
  } else if (ERR_GET_REASON(first) == SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE) {
    refusal_ = TlsRefusal::NoCertificate;
  } else {
    refusal_ = TlsRefusal::Failed;
  }
  return Want::Failed;
}

}  // namespace receiver
