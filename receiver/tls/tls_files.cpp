#include "receiver/tls/tls_files.h"

#include <cerrno>

#include <QFile>
#include <sys/stat.h>

namespace receiver {

namespace {

platform::Error ReadWhole(const std::string& path, QByteArray& data) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return platform::Error(file.exists() ? EACCES : ENOENT, "open", path);
  data = file.readAll();
  return platform::Error();
}

}  // namespace

platform::Error ReadCertificateFile(const std::string& path, const char* what, QList<QSslCertificate>& out) {
  QByteArray data;
  if (platform::Error err = ReadWhole(path, data); !err.ok()) return err;
  QList<QSslCertificate> certificates = QSslCertificate::fromData(data, QSsl::Pem);
  if (certificates.isEmpty()) return platform::Error(EBADMSG, what, path);
  out = std::move(certificates);
  return platform::Error();
}

platform::Error ReadPrivateKeyFile(const std::string& path, QSslKey& out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return platform::Error::FromErrno("stat", path);
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) return platform::Error(EPERM, "key file", path);
  QByteArray data;
  if (platform::Error err = ReadWhole(path, data); !err.ok()) return err;
  for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
    QSslKey key(data, algorithm, QSsl::Pem, QSsl::PrivateKey);
    if (!key.isNull()) {
      out = key;
      return platform::Error();
    }
  }
  return platform::Error(EBADMSG, "key file", path);
}

}  // namespace receiver
