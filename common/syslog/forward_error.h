// Why forwarding waits or failed, in the few words both programs use: the
// server in its status, the receiver on stderr.
#pragma once

#include <string>

// `error` is an error number or one of forwarding's own (kForwardTls...).
std::string ForwardErrorWords(int error);

// Why the TLS listener refused a client (a TlsRefusal): "the client sent no
// certificate"; empty for none.
std::string TlsRefusalWords(int refusal);

// The same for a failure of forwarding's disk queue (ForwardDiskError): the
// folder or its files refused, or the system's text ("No space left on
// device").
std::string ForwardDiskErrorWords(int error);
