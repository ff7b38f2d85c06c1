// The receiver's own command line: the options by which the server starts
// veltrad_rp receiving over TCP and TLS and forwarding to a collector. Both
// programs go by this one description: the server turns its settings into
// arguments (Arguments), the receiver reads them back (Read), and a number's
// range is the one the server's settings are checked against, so that what
// the server may pass, the receiver takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/setting_rules.h"

namespace receiver_options {

inline constexpr settings::Range kPortRange{1, 65535};
// Stream connections open at once, in all and from one address.
inline constexpr settings::Range kConnectionsRange{1, 65535};
// The seconds a stream connection may stay silent before it is closed.
inline constexpr settings::Range kIdleSecondsRange{1, 86400};
// The forwarding queue's bound, which the server's settings give in MiB. The
// receiver takes it in bytes, up to the same bound but from a single byte, so
// that a small queue can be given by hand.
inline constexpr settings::Range kQueueMiBRange{1, 4096};
inline constexpr settings::Range kQueueBytesRange{1, kQueueMiBRange.max << 20};
// The forwarding queue's part on disk, in MiB in the server's settings (0:
// none) and in bytes on the command line (given only for a disk queue).
inline constexpr settings::Range kDiskMiBRange{0, 1 << 20};
inline constexpr settings::Range kDiskBytesRange{1, kDiskMiBRange.max << 20};
// The overflow spool's bound: in MiB in the server's settings, where 0 means
// no spool, and in bytes for the receiver, from a single byte.
inline constexpr settings::Range kSpoolMiBRange{0, 1 << 20};
inline constexpr settings::Range kSpoolBytesRange{1, kSpoolMiBRange.max << 20};

// The options' values; one without a value is not on the command line.
struct Values {
  std::optional<std::int64_t> tcpPort;
  std::optional<std::int64_t> tlsPort;
  std::optional<std::string> tlsCert;
  std::optional<std::string> tlsKey;
  std::optional<std::string> tlsCa;
  std::optional<std::int64_t> maxConnections;
  std::optional<std::int64_t> maxPerAddress;
  std::optional<std::int64_t> idleSeconds;
  std::optional<std::string> forwardHost;
  std::optional<std::int64_t> forwardPort;
  std::optional<std::size_t> forwardTransport;  // 0 udp, 1 tcp, 2 tls
  std::optional<std::string> forwardCa;
  std::optional<std::string> forwardCert;
  std::optional<std::string> forwardKey;
  std::optional<std::size_t> forwardAddHeader;  // 0 no, 1 yes
  std::optional<std::int64_t> forwardQueueBytes;
  std::optional<std::string> forwardSpoolDir;
  std::optional<std::int64_t> forwardSpoolBytes;
  std::optional<std::string> spoolDir;
  std::optional<std::int64_t> spoolBytes;

  bool operator==(const Values&) const = default;
};

// The receiver reads each group on its own: the stream listeners, forwarding,
// the overflow spool.
enum class Group : std::uint8_t { Stream, Forward, Spool };

enum class Kind : std::uint8_t {
  Port,    // a port, in `range`
  Number,  // a number in `range`
  Choice,  // one of `words`
  Host,    // a text that is not empty
  File,    // a text, taken as it is
};

struct Option {
  std::string_view name;  // given as "--<name> <valueName>"
  std::string_view valueName;
  std::string_view help;
  Group group;
  Kind kind;
  settings::Range range{};
  // What a Number counts, when the reason for refusing a value names it.
  std::string_view unit{};
  // A Choice's words, in the order of their value.
  std::span<const std::string_view> words{};
  // The value's place in Values: `number` for a Port or Number, `choice`
  // for a Choice, `text` for a Host or File.
  std::optional<std::int64_t> Values::*number = nullptr;
  std::optional<std::size_t> Values::*choice = nullptr;
  std::optional<std::string> Values::*text = nullptr;
  // The forwarding TLS files come after every other argument, as the server
  // has always passed them; --help lists them in their place.
  bool passedLast = false;
};

inline constexpr std::string_view kTransportWords[] = {"udp", "tcp", "tls"};
inline constexpr std::string_view kYesNoWords[] = {"no", "yes"};

// Every option, in the order --help lists them.
inline constexpr Option kOptions[] = {
    {.name = "tcp-port",
     .valueName = "port",
     .help = "Receive syslog over TCP on <port>.",
     .group = Group::Stream,
     .kind = Kind::Port,
     .range = kPortRange,
     .number = &Values::tcpPort},
    {.name = "tls-port",
     .valueName = "port",
     .help = "Receive syslog over TLS on <port>.",
     .group = Group::Stream,
     .kind = Kind::Port,
     .range = kPortRange,
     .number = &Values::tlsPort},
    {.name = "tls-cert",
     .valueName = "file",
     .help = "The server's certificate (PEM) for TLS.",
     .group = Group::Stream,
     .kind = Kind::File,
     .text = &Values::tlsCert},
    {.name = "tls-key",
     .valueName = "file",
     .help = "The server's private key (PEM) for TLS; readable by its owner alone.",
     .group = Group::Stream,
     .kind = Kind::File,
     .text = &Values::tlsKey},
    {.name = "tls-ca",
     .valueName = "file",
     .help = "Require client certificates, verified against these CAs (PEM).",
     .group = Group::Stream,
     .kind = Kind::File,
     .text = &Values::tlsCa},
    {.name = "stream-max-connections",
     .valueName = "n",
     .help = "TCP and TLS connections open at most, each (default 256).",
     .group = Group::Stream,
     .kind = Kind::Number,
     .range = kConnectionsRange,
     .number = &Values::maxConnections},
    {.name = "stream-max-per-address",
     .valueName = "n",
     .help = "Connections open at most from one address (default 32).",
     .group = Group::Stream,
     .kind = Kind::Number,
     .range = kConnectionsRange,
     .number = &Values::maxPerAddress},
    {.name = "stream-idle-seconds",
     .valueName = "s",
     .help = "Close a connection that sent nothing for <s> seconds (default 300).",
     .group = Group::Stream,
     .kind = Kind::Number,
     .range = kIdleSecondsRange,
     .unit = "seconds",
     .number = &Values::idleSeconds},
    {.name = "forward-host",
     .valueName = "host",
     .help = "Forward every received message to the collector <host>.",
     .group = Group::Forward,
     .kind = Kind::Host,
     .text = &Values::forwardHost},
    {.name = "forward-port",
     .valueName = "port",
     .help = "The collector's port (default 514).",
     .group = Group::Forward,
     .kind = Kind::Port,
     .range = kPortRange,
     .number = &Values::forwardPort},
    {.name = "forward-transport",
     .valueName = "udp|tcp|tls",
     .help = "How to forward (default tcp).",
     .group = Group::Forward,
     .kind = Kind::Choice,
     .words = kTransportWords,
     .choice = &Values::forwardTransport},
    {.name = "forward-ca",
     .valueName = "file",
     .help = "TLS: verify the collector against these CAs (PEM); default: the system's.",
     .group = Group::Forward,
     .kind = Kind::File,
     .text = &Values::forwardCa,
     .passedLast = true},
    {.name = "forward-cert",
     .valueName = "file",
     .help = "TLS: the client certificate (PEM), with --forward-key.",
     .group = Group::Forward,
     .kind = Kind::File,
     .text = &Values::forwardCert,
     .passedLast = true},
    {.name = "forward-key",
     .valueName = "file",
     .help = "TLS: the client key (PEM); readable by its owner alone.",
     .group = Group::Forward,
     .kind = Kind::File,
     .text = &Values::forwardKey,
     .passedLast = true},
    {.name = "forward-add-header",
     .valueName = "yes|no",
     .help = "Give a message without a syslog PRI a header (default no).",
     .group = Group::Forward,
     .kind = Kind::Choice,
     .words = kYesNoWords,
     .choice = &Values::forwardAddHeader},
    {.name = "forward-queue-bytes",
     .valueName = "n",
     .help = "Bytes of messages kept while the collector is away (default 67108864).",
     .group = Group::Forward,
     .kind = Kind::Number,
     .range = kQueueBytesRange,
     .number = &Values::forwardQueueBytes},
    {.name = "forward-spool-dir",
     .valueName = "folder",
     .help = "Keep what waits beyond the queue in files of this private folder, also across restarts.",
     .group = Group::Forward,
     .kind = Kind::File,
     .text = &Values::forwardSpoolDir},
    {.name = "forward-spool-bytes",
     .valueName = "n",
     .help = "Bytes of those files at most, with --forward-spool-dir.",
     .group = Group::Forward,
     .kind = Kind::Number,
     .range = kDiskBytesRange,
     .number = &Values::forwardSpoolBytes},
    {.name = "spool-dir",
     .valueName = "folder",
     .help = "Keep the lines the server's ring has no room for in this private folder.",
     .group = Group::Spool,
     .kind = Kind::File,
     .text = &Values::spoolDir},
    {.name = "spool-bytes",
     .valueName = "n",
     .help = "Bytes the spool folder may hold at most (with --spool-dir).",
     .group = Group::Spool,
     .kind = Kind::Number,
     .range = kSpoolBytesRange,
     .number = &Values::spoolBytes},
};

// The options for the command line parser (shell::ParseCommandLine).
std::vector<shell::ValueOption> ValueOptions();

// "--<name>" and the value's text for each value given, in the order of
// kOptions, those passed last after the others. A Choice's value must be the
// place of one of its words.
std::vector<std::string> Arguments(const Values& values);

// Reads the values of `group` that the parser found (by name, without the
// dashes): `out` then holds those and no others. False, with `error` saying why, for the first value in name order that
// cannot be: a Port or Number that is not decimal digits in its range, a
// Choice that is none of its words, or an empty Host; `out` is left as it was.
bool Read(const std::map<std::string, std::string>& given, Group group, Values& out, std::string& error);

}  // namespace receiver_options
