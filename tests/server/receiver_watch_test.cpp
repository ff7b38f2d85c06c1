// The receiver's watch on its failure path, with a clock the test moves: the
// test program's folder holds no veltrad_rp, so every start fails as a
// missing receiver does. (Ends and restarts of a real receiver are in the
// program tests.)
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/core/receiver_control.h"
#include "temp_dir.h"

using namespace server;
using namespace std::chrono_literals;

namespace {

TEST(ReceiverWatchTest, AReceiverThatCannotStartIsToldOnceThenEachTryInALineWithItsRealDelay) {
  TempDir tmp;
  DebugTrace trace(tmp.file("DebugLog.txt"), LocalTimeNow);
  std::chrono::steady_clock::time_point now{};
  ReceiverWatch watch({.port = 514,
                       .receiverPath = "/opt/veltrad/veltrad_rp",
                       .firstDelay = 1s,
                       .maxDelay = 4s,
                       .stableRun = 60s,
                       .now = [&] { return now; }});

  const auto first = watch.Start(trace);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->tellUser);
  EXPECT_EQ(first->text.rfind("veltrad_rp cannot be started: posix_spawn ", 0), 0u) << first->text;
  EXPECT_NE(first->text.find("No such file or directory"), std::string::npos) << first->text;
  EXPECT_NE(first->text.find("starts it again in 1 s."), std::string::npos) << first->text;
  EXPECT_EQ(watch.State(), ReceiverState::Waiting);
  EXPECT_FALSE(watch.Problem().empty());

  // Each try comes after its delay (1, 2, 4, 4 s); the same failure again is
  // said in a line that counts the run and names the wait that follows.
  const struct {
    std::chrono::seconds delay;
    const char* said;
  } tries[] = {
      {1s, "(2nd time in 1 s); veltrad starts it again in 2 s."},
      {2s, "(3rd time in 3 s); veltrad starts it again in 4 s."},
      {4s, "(4th time in 7 s); veltrad starts it again in 4 s."},
      {4s, "(5th time in 11 s); veltrad starts it again in 4 s."},
  };
  const std::string problem = watch.Problem();
  for (const auto& t : tries) {
    now += t.delay - 1ms;
    EXPECT_FALSE(watch.Poll().has_value());
    now += 1ms;
    const auto again = watch.Poll();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->text, std::string("veltrad_rp cannot be started again ") + t.said);
    EXPECT_FALSE(again->tellUser) << "the user was told the reason at the first";
    EXPECT_EQ(watch.State(), ReceiverState::Waiting);
    EXPECT_EQ(watch.Problem(), problem);
  }

  watch.Stop();
  now += 1h;
  EXPECT_FALSE(watch.Poll().has_value());
  EXPECT_EQ(watch.State(), ReceiverState::Stopped);
}

using Args = std::vector<std::string>;

Args With(Args head, const Args& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A row of the argument tables: what the settings change, and the arguments.
struct ArgumentsCase {
  const char* name;
  void (*set)(ServerSettings&);
  Args expected;
};

// The stream settings reach the receiver as options; with TCP and TLS off it
// is started as it always was, with none.
TEST(ReceiverArgumentsTest, OnlyTheListenersSwitchedOnAndThenTheLimitsArePassed) {
  const Args limits = {"--stream-max-connections", "256", "--stream-max-per-address", "32",
                       "--stream-idle-seconds",    "300"};
  const ArgumentsCase cases[] = {
      {"AllOff", [](ServerSettings& s) { s.TlsCertFile = "/c.pem"; }, {}},
      {"TcpOnly",
       [](ServerSettings& s) {
         s.TcpReceive = 1;
         s.TcpPortNumber = 1514;
       },
       With({"--tcp-port", "1514"}, limits)},
      {"TlsWithoutCa",
       [](ServerSettings& s) {
         s.TlsReceive = 1;
         s.TlsCertFile = "/etc/v/my cert.pem";
         s.TlsKeyFile = "/etc/v/key.pem";
       },
       With({"--tls-port", "6514", "--tls-cert", "/etc/v/my cert.pem", "--tls-key", "/etc/v/key.pem"}, limits)},
      {"BothWithCaAndLimits",
       [](ServerSettings& s) {
         s.TcpReceive = 1;
         s.TlsReceive = 1;
         s.TlsPortNumber = 16514;
         s.TlsCertFile = "/c.pem";
         s.TlsKeyFile = "/k.pem";
         s.TlsCaFile = "/ca.pem";
         s.StreamMaxConnections = 10;
         s.StreamMaxPerAddress = 2;
         s.StreamIdleSeconds = 60;
       },
       {"--tcp-port", "514", "--tls-port", "16514", "--tls-cert", "/c.pem", "--tls-key", "/k.pem", "--tls-ca",
        "/ca.pem", "--stream-max-connections", "10", "--stream-max-per-address", "2", "--stream-idle-seconds", "60"}},
      // TLS without a key has nothing to listen with: it is left out, and no
      // limits are passed for listeners that are all off.
      {"TlsWithoutKey",
       [](ServerSettings& s) {
         s.TlsReceive = 1;
         s.TlsCertFile = "/c.pem";
       },
       {}},
  };
  for (const ArgumentsCase& c : cases) {
    ServerSettings s;
    c.set(s);
    EXPECT_EQ(ReceiverArguments(s), c.expected) << c.name;
    const StreamPorts ports = StreamPortsOf(s);
    EXPECT_EQ(ports.tcp != 0 || ports.tls != 0, !c.expected.empty()) << c.name;
  }
}

// Forwarding reaches the receiver as options only while it is on; the TLS
// files only over TLS, the client certificate only with its key.
TEST(ReceiverArgumentsTest, ForwardingOptionsFollowTheTransport) {
  auto forward = [](const char* host, const char* port, const char* transport, const char* header, const char* bytes) {
    return Args{"--forward-host",       host,   "--forward-port",        port, "--forward-transport", transport,
                "--forward-add-header", header, "--forward-queue-bytes", bytes};
  };
  const ArgumentsCase cases[] = {
      {"Off",
       [](ServerSettings& s) {
         s.ForwardHost = "collector";
         s.ForwardCaFile = "/ca.pem";
       },
       {}},
      // Switched on with no host (only an edited ini can say so): off.
      {"OnWithoutHost", [](ServerSettings& s) { s.Forward = 1; }, {}},
      {"Tcp",
       [](ServerSettings& s) {
         s.Forward = 1;
         s.ForwardHost = "collector";
       },
       forward("collector", "514", "tcp", "no", "67108864")},
      {"UdpWithHeaderAndOneMiB",
       [](ServerSettings& s) {
         s.Forward = 1;
         s.ForwardHost = "10.1.2.3";
         s.ForwardPort = 5514;
         s.ForwardTransport = kForwardUdp;
         s.ForwardAddHeader = 1;
         s.ForwardQueueMB = 1;
         s.ForwardCaFile = "/ca.pem";  // not for UDP
       },
       forward("10.1.2.3", "5514", "udp", "yes", "1048576")},
      {"TlsWithSystemCas",
       [](ServerSettings& s) {
         s.Forward = 1;
         s.ForwardHost = "::1";
         s.ForwardPort = 6514;
         s.ForwardTransport = kForwardTls;
         s.ForwardQueueMB = 4096;
       },
       forward("::1", "6514", "tls", "no", "4294967296")},
      {"TlsWithCaAndClientCertificate",
       [](ServerSettings& s) {
         s.Forward = 1;
         s.ForwardHost = "collector";
         s.ForwardTransport = kForwardTls;
         s.ForwardCaFile = "/etc/v/my ca.pem";
         s.ForwardCertFile = "/etc/v/c.pem";
         s.ForwardKeyFile = "/etc/v/k.pem";
       },
       With(forward("collector", "514", "tls", "no", "67108864"),
            {"--forward-ca", "/etc/v/my ca.pem", "--forward-cert", "/etc/v/c.pem", "--forward-key", "/etc/v/k.pem"})},
      // A certificate without its key shows none.
      {"TlsWithCertificateAlone",
       [](ServerSettings& s) {
         s.Forward = 1;
         s.ForwardHost = "collector";
         s.ForwardTransport = kForwardTls;
         s.ForwardCertFile = "/etc/v/c.pem";
       },
       forward("collector", "514", "tls", "no", "67108864")},
      // After the stream listeners and their limits.
      {"BesideTcp",
       [](ServerSettings& s) {
         s.TcpReceive = 1;
         s.Forward = 1;
         s.ForwardHost = "collector";
       },
       With({"--tcp-port", "514", "--stream-max-connections", "256", "--stream-max-per-address", "32",
             "--stream-idle-seconds", "300"},
            forward("collector", "514", "tcp", "no", "67108864"))},
  };
  for (const ArgumentsCase& c : cases) {
    ServerSettings s;
    c.set(s);
    EXPECT_EQ(ReceiverArguments(s), c.expected) << c.name;
    EXPECT_EQ(ForwardTargetOf(s).host.empty(), c.expected.empty()) << c.name;
  }
}

// The disk queue goes into the state folder's "forward", before the TLS
// files; without a state folder, a disk bound of 0 or forwarding off, none.
TEST(ReceiverArgumentsTest, TheDiskQueueIsPassedWithTheStateFolder) {
  const Args tcp{"--forward-host",       "collector", "--forward-port",        "514",     "--forward-transport", "tcp",
                 "--forward-add-header", "no",        "--forward-queue-bytes", "67108864"};
  const struct {
    const char* name;
    int diskMB;
    std::string stateFolder;
    int transport;
    Args expected;
  } cases[] = {
      {"Default", 1024, "/home/u/.local/state/veltrad", kForwardTcp,
       With(tcp,
            {"--forward-spool-dir", "/home/u/.local/state/veltrad/forward", "--forward-spool-bytes", "1073741824"})},
      {"Largest", 1 << 20, "/s", kForwardTcp,
       With(tcp, {"--forward-spool-dir", "/s/forward", "--forward-spool-bytes", "1099511627776"})},
      {"None", 0, "/s", kForwardTcp, tcp},
      {"NoStateFolder", 1024, "", kForwardTcp, tcp},
      {"BeforeTheTlsFiles",
       1,
       "/s",
       kForwardTls,
       {"--forward-host", "collector", "--forward-port", "514", "--forward-transport", "tls", "--forward-add-header",
        "no", "--forward-queue-bytes", "67108864", "--forward-spool-dir", "/s/forward", "--forward-spool-bytes",
        "1048576", "--forward-ca", "/ca.pem"}},
  };
  for (const auto& c : cases) {
    ServerSettings s;
    s.Forward = 1;
    s.ForwardHost = "collector";
    s.ForwardTransport = c.transport;
    s.ForwardCaFile = "/ca.pem";
    s.ForwardDiskMB = c.diskMB;
    s.SpoolMB = 0;  // the overflow spool's own options have their test
    EXPECT_EQ(ReceiverArguments(s, c.stateFolder), c.expected) << c.name;
    s.Forward = 0;
    EXPECT_EQ(ReceiverArguments(s, c.stateFolder), Args{}) << c.name;
  }
}

// The overflow spool goes into the state folder's "spool"; with SpoolMB 0
// or no state folder, none (the receiver then drops what the ring refuses).
TEST(ReceiverArgumentsTest, TheSpoolIsPassedWithTheStateFolder) {
  const struct {
    const char* name;
    int spoolMB;
    std::string stateFolder;
    Args expected;
  } cases[] = {
      {"Default", 1024, "/s", {"--spool-dir", "/s/spool", "--spool-bytes", "1073741824"}},
      {"Smallest", 1, "/s", {"--spool-dir", "/s/spool", "--spool-bytes", "1048576"}},
      {"Off", 0, "/s", {}},
      {"NoStateFolder", 1024, "", {}},
  };
  for (const auto& c : cases) {
    ServerSettings s;
    s.SpoolMB = c.spoolMB;
    EXPECT_EQ(ReceiverArguments(s, c.stateFolder), c.expected) << c.name;
  }
}

}  // namespace
