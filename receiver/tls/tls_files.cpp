#include "receiver/tls/tls_files.h"

#include <cerrno>
#include <utility>

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/checked_open.h"

namespace receiver {

namespace {

// Whether `err` of ReadRegularFile refused what it found at the name.
bool IsRefusal(const platform::Error& err) {
  return err.code() == ENXIO || err.code() == EISDIR || err.code() == EFBIG;
}

// `what` names the file in a refusal ("certificate file", "CA file"): a FIFO
// there would hold the open and a device without end fill the memory.
platform::Error ReadWhole(const std::string& path, const char* what, QByteArray& data) {
  std::string content;
  if (platform::Error err = platform::ReadRegularFile(path, kTlsFileBytes, content); !err.ok()) {
    if (IsRefusal(err)) return platform::Error(err.code(), what, path);
    return platform::Error(::access(path.c_str(), F_OK) == 0 ? EACCES : ENOENT, "open", path);
  }
  data = QByteArray(content.data(), static_cast<qsizetype>(content.size()));
  return platform::Error();
}

// `what` names the file in an error ("certificate file", "CA file").
platform::Error ReadCertificateFile(const std::string& path, const char* what, QList<QSslCertificate>& out) {
  QByteArray data;
  if (platform::Error err = ReadWhole(path, what, data); !err.ok()) return err;
  QList<QSslCertificate> certificates = QSslCertificate::fromData(data, QSsl::Pem);
  if (certificates.isEmpty()) return platform::Error(EBADMSG, what, path);
  out = std::move(certificates);
  return platform::Error();
}

platform::Error ReadPrivateKeyFile(const std::string& path, QSslKey& out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return platform::Error::FromErrno("stat", path);
  // Only a regular file's mode says who may read a key; anything else is
  // refused as what it is.
  if (S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) return platform::Error(EPERM, "key file", path);
  QByteArray data;
  if (platform::Error err = ReadWhole(path, "key file", data); !err.ok()) return err;
  for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
    QSslKey key(data, algorithm, QSsl::Pem, QSsl::PrivateKey);
    if (!key.isNull()) {
      out = key;
      return platform::Error();
    }
  }
  return platform::Error(EBADMSG, "key file", path);
}

}  // namespace

std::string DescribeTlsError(const platform::Error& err) {
  const std::string_view call = err.call();
  const bool tlsFile = call == "certificate file" || call == "key file" || call == "CA file";
  if (!tlsFile || !IsRefusal(err)) return err.Describe();
  return std::string(call) + " " + err.path() + " " + platform::RefusalReason(err, kTlsFileBytes);
}

platform::Error MakeTlsConfiguration(TlsRole role, const TlsFiles& files, QSslConfiguration& out) {
  if (!QSslSocket::supportsSsl()) return platform::Error(ENOTSUP, "TLS backend", "OpenSSL");
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setProtocol(QSsl::TlsV1_2OrLater);
  // A server always shows its certificate; a client only when it has one.
  if (role == TlsRole::Server || !files.keyFile.empty()) {
    // The key first: one that others may read is refused whatever the rest.
    QSslKey key;
    if (platform::Error err = ReadPrivateKeyFile(files.keyFile, key); !err.ok()) return err;
    QList<QSslCertificate> chain;
    if (platform::Error err = ReadCertificateFile(files.certFile, "certificate file", chain); !err.ok()) return err;
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
  }
  if (!files.caFile.empty()) {
    QList<QSslCertificate> authorities;
    if (platform::Error err = ReadCertificateFile(files.caFile, "CA file", authorities); !err.ok()) return err;
    config.setCaCertificates(authorities);
  }
  // A collector is never taken on trust: without a CA file of its own the
  // system's CAs judge it. A listener asks for client certificates only when
  // it has a CA file to judge them by.
  const bool verify = role == TlsRole::Client || !files.caFile.empty();
  config.setPeerVerifyMode(verify ? QSslSocket::VerifyPeer : QSslSocket::VerifyNone);
  out = config;
  return platform::Error();
}

}  // namespace receiver
