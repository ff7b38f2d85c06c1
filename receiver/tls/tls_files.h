// The TLS configuration made from the PEM files the settings name: one maker
// for both sides, the TLS listener (server) and forwarding (client).
#pragma once

#include <cstddef>
#include <string>

#include <QSslConfiguration>

#include "platform/error.h"

namespace receiver {

// The most a certificate, key or CA file may hold: a CA bundle of the
// system's size fits many times over.
inline constexpr std::size_t kTlsFileBytes = std::size_t{4} << 20;

// The PEM files of one side; an empty path is a file not given.
struct TlsFiles {
  std::string certFile;  // this side's certificate, with any chain after it
  std::string keyFile;   // its private key
  std::string caFile;    // the CA certificates that verify the other side
};

// Which side a configuration is for, and what it asks of the files.
enum class TlsRole {
  // The TLS listener: its certificate and key are required. With a CA file,
  // every client must show a certificate that verifies against it; without
  // one, none is asked for.
  Server,
  // Forwarding: the collector is always verified, against the CA file's
  // certificates, or the system's without one. The certificate and key (both
  // or neither) are the client's own; none is shown without a key file.
  Client,
};

// Makes the configuration of `role` from `files`: TLS 1.2 or newer. The key
// is read first, then the certificate, then the CA file; the first that
// cannot be used is the error. Fails with ENOTSUP without a TLS backend; with
// EPERM ("key file", the path) when others than its owner may read the key
// file (a key that others may read is no secret any more, and is refused
// rather than used); with the error of finding or opening a file that cannot
// be read; and with EBADMSG ("key file", "certificate file" or "CA file",
// the path) when a file holds no key or certificate that can be used. A name
// that holds no regular file or one larger than kTlsFileBytes is refused
// without waiting or reading on: ENXIO (a FIFO, a device, a socket), EISDIR
// (a folder) or EFBIG, in "key file", "certificate file" or "CA file".
platform::Error MakeTlsConfiguration(TlsRole role, const TlsFiles& files, QSslConfiguration& out);

// `err` as one line: a refused file as "certificate file /etc is a folder",
// "CA file /dev/zero is a device, not a regular file"; any other error as its
// Describe().
std::string DescribeTlsError(const platform::Error& err);

}  // namespace receiver
