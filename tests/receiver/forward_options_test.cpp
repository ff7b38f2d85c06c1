// The receiver's --forward-* options: what each value gives, and the values
// that are refused with a reason.
#include "receiver/forward/forward_options.h"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using receiver::ForwardOptions;
using Values = std::map<std::string, std::string>;

TEST(ForwardOptions, ForwardingIsOnWithAHostAndTakesEachValue) {
  std::optional<ForwardOptions> out;
  std::string error;
  ASSERT_TRUE(receiver::ReadForwardOptions({}, out, error));
  EXPECT_FALSE(out) << "off without --forward-host";
  // The map may also hold options that are not forwarding's, such as tcp-port; they cause no
  // error.
  ASSERT_TRUE(receiver::ReadForwardOptions({{"tcp-port", "601"}, {"forward-port", "6514"}}, out, error));
  EXPECT_FALSE(out) << "still off: the others alone do not switch it on";

  ASSERT_TRUE(receiver::ReadForwardOptions({{"forward-host", "collector.example"}}, out, error)) << error;
  ASSERT_TRUE(out);
  // Comparing whole objects shows that the host alone changes nothing else. The checks after it
  // pin the defaults themselves, which this comparison would follow if they changed; 67108864
  // bytes are 64 MiB.
  ForwardOptions defaults;
  defaults.host = "collector.example";
  EXPECT_EQ(*out, defaults);
  EXPECT_EQ(out->port, 514);
  EXPECT_EQ(out->transport, ForwardOptions::Transport::Tcp);
  EXPECT_FALSE(out->addHeader);
  EXPECT_EQ(out->queueBytes, 67108864u);

  // The port and the queue size are the largest accepted: 4294967296 is 4096 << 20, or 4 GiB, and
  // no longer fits 32 bits. The certificate and its key, and the spool folder and its size, are
  // given together because either one alone is refused.
  const Values all = {{"forward-host", "::1"},         {"forward-port", "65535"},
                      {"forward-transport", "tls"},    {"forward-ca", "ca.pem"},
                      {"forward-cert", "c.pem"},       {"forward-key", "k.pem"},
                      {"forward-add-header", "yes"},   {"forward-queue-bytes", "4294967296"},
                      {"forward-spool-dir", "/s/fwd"}, {"forward-spool-bytes", "1099511627776"}};
  ASSERT_TRUE(receiver::ReadForwardOptions(all, out, error)) << error;
  ASSERT_TRUE(out);
  EXPECT_EQ(out->host, "::1");
  EXPECT_EQ(out->port, 65535);
  EXPECT_EQ(out->transport, ForwardOptions::Transport::Tls);
  EXPECT_EQ(out->caFile, "ca.pem");
  EXPECT_EQ(out->certFile, "c.pem");
  EXPECT_EQ(out->keyFile, "k.pem");
  EXPECT_TRUE(out->addHeader);
  EXPECT_EQ(out->queueBytes, std::uint64_t{4096} << 20);
  EXPECT_EQ(out->diskFolder, "/s/fwd");
  EXPECT_EQ(out->diskBytes, std::uint64_t{1} << 40);

  // The same `out` still holds the values of the call before, so udp and a false addHeader also
  // show that a new read replaces them. One byte is the smallest queue accepted.
  ASSERT_TRUE(receiver::ReadForwardOptions(
      {{"forward-host", "h"}, {"forward-transport", "udp"}, {"forward-add-header", "no"}, {"forward-queue-bytes", "1"}},
      out, error));
  EXPECT_EQ(out->transport, ForwardOptions::Transport::Udp);
  EXPECT_FALSE(out->addHeader);
  EXPECT_EQ(out->queueBytes, 1u);
}

TEST(ForwardOptions, BadValuesAreRefusedWithTheOptionNamed) {
  // Numbers are tried just outside their range, as port 0 and 65536 or a queue of 4294967297
  // bytes, one above 4 GiB. A number must fill its whole value, so "51 4" and "64M" fail, and an
  // empty port does not fall back to 514. Words must match in case: "TCP" is refused where "tls"
  // is taken. Half of a pair gives the same reason whichever half is there.
  const struct {
    Values values;
    std::string error;  // a part of the reason
  } cases[] = {
      {{{"forward-host", ""}}, "--forward-host"},
      {{{"forward-host", "h"}, {"forward-port", "0"}}, "--forward-port: not a port: '0'"},
      {{{"forward-host", "h"}, {"forward-port", "65536"}}, "--forward-port"},
      {{{"forward-host", "h"}, {"forward-port", "51 4"}}, "--forward-port"},
      {{{"forward-host", "h"}, {"forward-port", ""}}, "--forward-port"},
      {{{"forward-host", "h"}, {"forward-transport", "TCP"}}, "--forward-transport: not udp, tcp or tls: 'TCP'"},
      {{{"forward-host", "h"}, {"forward-transport", "dtls"}}, "--forward-transport"},
      {{{"forward-host", "h"}, {"forward-add-header", "true"}}, "--forward-add-header: not yes or no: 'true'"},
      {{{"forward-host", "h"}, {"forward-queue-bytes", "0"}}, "--forward-queue-bytes"},
      {{{"forward-host", "h"}, {"forward-queue-bytes", "4294967297"}}, "--forward-queue-bytes"},
      {{{"forward-host", "h"}, {"forward-queue-bytes", "-1"}}, "--forward-queue-bytes"},
      {{{"forward-host", "h"}, {"forward-queue-bytes", "64M"}}, "--forward-queue-bytes"},
      {{{"forward-host", "h"}, {"forward-cert", "c.pem"}}, "--forward-cert and --forward-key go together"},
      {{{"forward-host", "h"}, {"forward-key", "k.pem"}}, "--forward-cert and --forward-key go together"},
      {{{"forward-host", "h"}, {"forward-spool-dir", "/s"}}, "--forward-spool-dir and --forward-spool-bytes go"},
      {{{"forward-host", "h"}, {"forward-spool-bytes", "1"}}, "--forward-spool-dir and --forward-spool-bytes go"},
      {{{"forward-host", "h"}, {"forward-spool-dir", "s"}, {"forward-spool-bytes", "1"}}, "must be a full path"},
      {{{"forward-host", "h"}, {"forward-spool-dir", "/s"}, {"forward-spool-bytes", "0"}}, "--forward-spool-bytes"},
      {{{"forward-port", "0"}}, "--forward-port"},  // checked also while forwarding stays off
  };
  for (const auto& c : cases) {
    // Fresh for each case, so that neither a result nor a reason left by the case before can
    // satisfy the checks.
    std::optional<ForwardOptions> out;
    std::string error;
    EXPECT_FALSE(receiver::ReadForwardOptions(c.values, out, error)) << c.error;
    // Only a part has to match, so a case may give just the option's name or the full wording with
    // the refused value in quotes.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // A refusal leaves no options behind, not even the host that was valid by itself.
    EXPECT_FALSE(out);
  }
}

}  // namespace
