// Reading the PEM files of a TLS identity: certificates, and a private key
// that only its owner may read. Shared by the TLS listener and forwarding.
#pragma once

#include <string>

#include <QList>
#include <QSslCertificate>
#include <QSslKey>

#include "platform/error.h"

namespace receiver {

// The certificates in the PEM file `path`; `what` names the file in an
// error ("certificate file", "CA file"). Fails with the error of opening a
// file that cannot be read, and with EBADMSG when it holds no certificate.
platform::Error ReadCertificateFile(const std::string& path, const char* what, QList<QSslCertificate>& out);

// The private key in the PEM file `path`. Fails with EPERM ("key file", the
// path) when others than its owner may read the file: a key that others may
// read is no secret any more, and is refused rather than used. Else as
// ReadCertificateFile (EBADMSG: no key that can be used).
platform::Error ReadPrivateKeyFile(const std::string& path, QSslKey& out);

}  // namespace receiver
