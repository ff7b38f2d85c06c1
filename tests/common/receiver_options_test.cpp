// The receiver's command line from both sides: what the server's settings may
// hold at the ends of their ranges becomes arguments the receiver takes, and
// a value one past either end is refused by each side.
#include "common/receiver_options.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QStringList>
#include <gtest/gtest.h>

#include "file_text.h"
#include "receiver/core/spool_options.h"
#include "receiver/forward/forward_options.h"
#include "receiver/listen/stream_options.h"
#include "server/core/receiver_control.h"
#include "server/settings/server_settings.h"
#include "temp_dir.h"

namespace {

using Values = std::map<std::string, std::string>;

// Every switch on and every file set, so that the server passes every
// option; each ranged setting at its lowest or highest.
std::string IniAtTheEnds(bool highest) {
  std::string ini =
      "[Setup]\r\nTlsCertFile=/c.pem\r\nTlsKeyFile=/k.pem\r\nTlsCaFile=/ca.pem\r\nForwardHost=collector\r\n"
      "ForwardCaFile=/f-ca.pem\r\nForwardCertFile=/f-c.pem\r\nForwardKeyFile=/f-k.pem\r\n";
  for (const server::ServerSetting& row : server::kServerSettings) {
    if (row.check == server::Check::Flag) ini += std::string(row.key) + "=1\r\n";
    if (row.check == server::Check::InRange) {
      ini += std::string(row.key) + "=" + std::to_string(highest ? row.range.max : row.range.min) + "\r\n";
    }
  }
  return ini;
}

// The arguments as the receiver's command line parser hands them on.
Values Parsed(const std::vector<std::string>& arguments) {
  QStringList line{QStringLiteral("veltrad_rp")};
  for (const std::string& argument : arguments) line << QString::fromStdString(argument);
  const shell::CommandLineAnswer answer =
      shell::ParseCommandLine(line, "veltrad_rp", "1", "", receiver_options::ValueOptions());
  EXPECT_FALSE(answer.status) << answer.output;
  return answer.values;
}

bool ReceiverTakes(const Values& values, std::string& error) {
  receiver::StreamOptions streams;
  std::optional<receiver::ForwardOptions> forward;
  receiver::SpoolOptions spool;
  return receiver::ReadStreamOptions(values, streams, error) && receiver::ReadForwardOptions(values, forward, error) &&
         receiver::ReadSpoolOptions(values, spool, error);
}

bool IsRanged(const receiver_options::Option& option) {
  return option.kind == receiver_options::Kind::Port || option.kind == receiver_options::Kind::Number;
}

TEST(ReceiverOptionsTest, TheServersRangesAreTheReceiversAndOnePastEitherEndIsRefusedByBoth) {
  TempDir tmp;
  const std::string ini = tmp.file("veltrad.ini");
  for (const bool highest : {false, true}) {
    SCOPED_TRACE(highest ? "highest" : "lowest");
    WriteFile(ini, IniAtTheEnds(highest));
    std::vector<std::string> notes;
    const server::ServerSettings settings = server::ReadServerSettings(ini, "/var/log/veltrad", &notes);
    EXPECT_EQ(notes, std::vector<std::string>{});
    const Values values = Parsed(server::ReceiverArguments(settings, "/state/veltrad"));
    std::string error;
    EXPECT_TRUE(ReceiverTakes(values, error)) << error;

    for (const receiver_options::Option& option : receiver_options::kOptions) {
      const std::string name(option.name);
      // At the lowest, ForwardTransport is UDP, which takes no TLS files.
      if (highest) {
        EXPECT_TRUE(values.contains(name)) << name;
      }
      if (!IsRanged(option) || !values.contains(name)) continue;
      // The receiver's range may reach lower (a queue of a few bytes, by
      // hand), but its top is where the server's settings end.
      if (highest) {
        EXPECT_EQ(values.at(name), std::to_string(option.range.max)) << name;
      }
      for (const std::int64_t past : {option.range.min - 1, option.range.max + 1}) {
        Values refused = values;
        refused[name] = std::to_string(past);
        EXPECT_FALSE(ReceiverTakes(refused, error)) << name << " " << past;
        EXPECT_EQ(error.rfind("--" + name + ": not ", 0), 0u) << error;
      }
    }
  }

  for (const server::ServerSetting& row : server::kServerSettings) {
    if (row.check != server::Check::InRange) continue;
    for (const std::int64_t past : {row.range.min - 1, row.range.max + 1}) {
      WriteFile(ini, "[Setup]\r\n" + std::string(row.key) + "=" + std::to_string(past) + "\r\n");
      std::vector<std::string> notes;
      const server::ServerSettings settings = server::ReadServerSettings(ini, "/var/log/veltrad", &notes);
      EXPECT_EQ(notes.size(), 1u) << row.key << "=" << past;
      EXPECT_EQ(settings.*row.number, server::ServerSettings{}.*row.number) << row.key << "=" << past;
    }
  }
}

// Each refusal names the option and what its value must be.
TEST(ReceiverOptionsTest, StreamValuesThatCannotBeUsedAreRefusedWithTheReason) {
  const struct {
    Values values;
    const char* error;
  } cases[] = {
      {{{"tcp-port", "0"}}, "--tcp-port: not a port: '0'"},
      {{{"tls-port", "65536"}, {"tls-cert", "/c"}, {"tls-key", "/k"}}, "--tls-port: not a port: '65536'"},
      {{{"stream-max-connections", "65536"}}, "--stream-max-connections: not a number from 1 to 65535: '65536'"},
      {{{"stream-max-per-address", " 1"}}, "--stream-max-per-address: not a number from 1 to 65535: ' 1'"},
      {{{"stream-idle-seconds", "0"}}, "--stream-idle-seconds: not a number of seconds from 1 to 86400: '0'"},
      {{{"tls-port", "6514"}, {"tls-cert", "/c"}}, "--tls-port needs --tls-cert and --tls-key"},
      // The first in name order is the one named.
      {{{"tcp-port", "x"}, {"stream-idle-seconds", "x"}},
       "--stream-idle-seconds: not a number of seconds from 1 to 86400: 'x'"},
  };
  for (const auto& c : cases) {
    receiver::StreamOptions out;
    std::string error;
    EXPECT_FALSE(receiver::ReadStreamOptions(c.values, out, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
