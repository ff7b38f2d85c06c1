/*
 * Maps error and refusal numbers to short phrases through three independent switches that share no
 * state. The same errno can read differently in two of them: EPERM is a readable client key in one
 * and a folder open to others in another. So a caller has to pick the function by where the number
 * arose.
 */
#include "common/syslog/forward_error.h"

#include <cerrno>

#include "common/syslog/receiver_counters.h"
#include "platform/error.h"

std::string ForwardErrorWords(int error) {
  switch (error) {
    case ECONNREFUSED: return "connection refused";
    case ETIMEDOUT: return "timed out";
    case EHOSTUNREACH: return "host not found or unreachable";
    case EPERM: return "client key readable by others";
    case ENOENT: return "certificate, key or CA file missing";
    case EBADMSG: return "certificate, key or CA file unusable";
    case EISDIR: return "certificate, key or CA file is a folder";
    case ENXIO: return "certificate, key or CA file is no regular file";
    case EFBIG: return "certificate, key or CA file too large";
    // These three are 4001 to 4003, above every errno, so they can share one switch with the
    // system's numbers.
    case kForwardTlsHostMismatch: return "certificate for another host name";
    case kForwardTlsUnknownIssuer: return "certificate from an unknown issuer";
    case kForwardTlsUntrusted: return "certificate not accepted";
    default: return platform::ErrorText(error);
  }
}

std::string TlsRefusalWords(int refusal) {
  // The cast is defined for every int because the enum's underlying type is int. With no default,
  // an unlisted value falls out of the switch: 9 gives "refusal 9".
  switch (static_cast<TlsRefusal>(refusal)) {
    case TlsRefusal::None: return {};
    case TlsRefusal::NoCertificate: return "the client sent no certificate";
    case TlsRefusal::UnknownIssuer: return "the client's certificate is from an unknown issuer";
    case TlsRefusal::BadCertificate: return "the client's certificate is not accepted";
    case TlsRefusal::Closed: return "the client closed the connection in the handshake";
    case TlsRefusal::Failed: return "not TLS, or no protocol or cipher in common";
  }
  return "refusal " + std::to_string(refusal);
}

std::string ForwardDiskErrorWords(int error) {
  switch (error) {
    case EPERM: return "its folder is another user's or open to others";
    case ENOTDIR: return "its folder is a link or no folder";
    case ELOOP: return "a file in its folder is a link";
    case ENXIO: return "a file in its folder is no regular file";
    case EWOULDBLOCK: return "another veltrad_rp uses its folder";
    default: return platform::ErrorText(error);
  }
}
