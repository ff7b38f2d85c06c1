// What the server takes from a WM_ReceiverCounters: any same-user process can
// send one, so every value that cannot be a counter is refused and leaves the
// counters as they were.
#include "common/syslog/receiver_counters.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

struct Case {
  // A raw number and not a ReceiverCounter, so that 0 and the greatest 64-bit value can be tried
  // too.
  std::uint64_t which;
  std::int64_t value;
  bool taken;
  ReceiverCounters after;  // from a start of {1, 2, 3, 4, port 514}
};

// The five values differ, so a value that lands in the wrong field shows in the comparison.
constexpr ReceiverCounters kStart{.received = 1, .kernelDrops = 2, .ringRefused = 3, .cut = 4, .port = 514};
// The highest count: 2^53 itself is still taken, 2^53 + 1 is refused.
constexpr std::int64_t kCountMax = std::int64_t{1} << 53;

class TakeCounterTest : public ::testing::TestWithParam<Case> {};

TEST_P(TakeCounterTest, TakesCountersAndRefusesWhatCannotBeOne) {
  const Case& c = GetParam();
  ReceiverCounters counters = kStart;
  EXPECT_EQ(TakeCounter(counters, c.which, c.value), c.taken);
  EXPECT_EQ(counters, c.after);
}

// The state expected when one count is replaced: With(&ReceiverCounters::ringRefused, 9) gives {1,
// 2, 9, 4, port 514}.
ReceiverCounters With(std::uint64_t ReceiverCounters::*field, std::uint64_t value) {
  ReceiverCounters c = kStart;
  c.*field = value;
  return c;
}

// The port is a 16-bit field, so With's pointer to a 64-bit member cannot name it.
ReceiverCounters WithPort(std::uint16_t port) {
  ReceiverCounters c = kStart;
  c.port = port;
  return c;
}

// Numbers 1 to 4 are received, kernelDrops, ringRefused and cut; 5 is the port. The ranges differ:
// received goes up to 2^53, kernelDrops ends at the 32-bit maximum 4294967295, and the port runs
// from 1 to 65535. The check has to come before the value is narrowed, since 65536 in 16 bits
// would become 0.
INSTANTIATE_TEST_SUITE_P(
    Table, TakeCounterTest,
    ::testing::Values(Case{1, 1000, true, With(&ReceiverCounters::received, 1000)},
                      Case{1, 0, true, With(&ReceiverCounters::received, 0)},  // a new receiver starts again
                      Case{1, kCountMax, true, With(&ReceiverCounters::received, kCountMax)},
                      Case{1, kCountMax + 1, false, kStart}, Case{1, -1, false, kStart},
                      Case{1, std::numeric_limits<std::int64_t>::min(), false, kStart},
                      Case{2, 4294967295, true, With(&ReceiverCounters::kernelDrops, 4294967295u)},
                      Case{2, 4294967296, false, kStart}, Case{3, 9, true, With(&ReceiverCounters::ringRefused, 9)},
                      Case{4, 5, true, With(&ReceiverCounters::cut, 5)}, Case{5, 1, true, WithPort(1)},
                      Case{5, 65535, true, WithPort(65535)}, Case{5, 0, false, kStart}, Case{5, 65536, false, kStart},
                      Case{0, 1, false, kStart}, Case{6, 1, false, kStart},
                      Case{std::numeric_limits<std::uint64_t>::max(), 1, false, kStart}));

// Forwarding's counters: a state must be one of ForwardState, an error a small
// number; another receiver counter is not theirs.
TEST(TakeForwardCounterTest, TakesItsCountersAndRefusesWhatCannotBeOne) {
  const auto id = [](ReceiverCounter c) { return static_cast<std::uint64_t>(c); };
  struct Row {
    ReceiverCounter which;
    std::int64_t value;
    bool taken;
  };
  // A state runs from 1 to 4, and 4096 is too high for either error. The last three rows carry a
  // 1, which would do as a count, so it is the counter's number that gets them refused.
  for (const Row& row :
       {Row{ReceiverCounter::ForwardState, 1, true}, Row{ReceiverCounter::ForwardState, 4, true},
        Row{ReceiverCounter::ForwardState, 0, false}, Row{ReceiverCounter::ForwardState, 5, false},
        Row{ReceiverCounter::ForwardError, 111, true}, Row{ReceiverCounter::ForwardError, 4096, false},
        Row{ReceiverCounter::ForwardQueued, kCountMax, true},
        Row{ReceiverCounter::ForwardDropped, kCountMax + 1, false}, Row{ReceiverCounter::ForwardSent, -1, false},
        Row{ReceiverCounter::ForwardDiskQueued, kCountMax, true}, Row{ReceiverCounter::ForwardDiskMax, 1, true},
        Row{ReceiverCounter::ForwardDiskError, 4095, true}, Row{ReceiverCounter::ForwardDiskError, 4096, false},
        Row{ReceiverCounter::Received, 1, false}, Row{ReceiverCounter::TlsHandshakeFailed, 1, false},
        Row{ReceiverCounter::TlsHandshakeError, 1, false}}) {
    // The state starts at a valid 2 and the counts at differing values, so that a refused call
    // which still wrote something shows up.
    ForwardCounters forward{.state = 2, .error = 0, .queued = 7, .queueMax = 8, .sent = 9, .dropped = 10};
    const ForwardCounters before = forward;
    EXPECT_EQ(TakeForwardCounter(forward, id(row.which), row.value), row.taken) << id(row.which) << " " << row.value;
    if (!row.taken) {
      EXPECT_EQ(forward, before);
    }
  }
  // The rows tell whether a value is taken; two takes on a fresh struct tell where it goes. 64 <<
  // 20 is 67108864, and the other fields stay at zero.
  ForwardCounters forward;
  ASSERT_TRUE(TakeForwardCounter(forward, id(ReceiverCounter::ForwardQueueMax), 64 << 20));
  ASSERT_TRUE(TakeForwardCounter(forward, id(ReceiverCounter::ForwardError), 111));
  EXPECT_EQ(forward,
            (ForwardCounters{.state = 0, .error = 111, .queued = 0, .queueMax = 64 << 20, .sent = 0, .dropped = 0}));
}

// The spool's counters: an error is a small number; a count stays below
// 2^53; another receiver counter is not theirs.
TEST(TakeSpoolCounterTest, TakesItsCountersAndRefusesWhatCannotBeOne) {
  const auto id = [](ReceiverCounter c) { return static_cast<std::uint64_t>(c); };
  struct Row {
    ReceiverCounter which;
    std::int64_t value;
    bool taken;
  };
  // 2^53 itself is taken and one more is not. The values of the last two rows, 1 and 514, would do
  // as counts, so those rows are refused for their number.
  for (const Row& row :
       {Row{ReceiverCounter::SpoolBytes, kCountMax, true}, Row{ReceiverCounter::SpoolBytes, kCountMax + 1, false},
        Row{ReceiverCounter::SpoolMax, std::int64_t{1} << 40, true}, Row{ReceiverCounter::SpoolDropped, -1, false},
        Row{ReceiverCounter::SpoolError, 28, true}, Row{ReceiverCounter::SpoolError, 4096, false},
        Row{ReceiverCounter::ForwardDropped, 1, false}, Row{ReceiverCounter::Port, 514, false}}) {
    SpoolCounters spool{.bytes = 1, .max = 2, .dropped = 3, .error = 0};
    const SpoolCounters before = spool;
    EXPECT_EQ(TakeSpoolCounter(spool, id(row.which), row.value), row.taken) << id(row.which) << " " << row.value;
    if (!row.taken) {
      EXPECT_EQ(spool, before);
    }
  }
  // The spool's numbers are no other counter's.
  ReceiverCounters counters;
  EXPECT_FALSE(TakeCounter(counters, id(ReceiverCounter::SpoolDropped), 1));
  ForwardCounters forward;
  EXPECT_FALSE(TakeForwardCounter(forward, id(ReceiverCounter::SpoolBytes), 1));
}

}  // namespace

// The reason of the last refused TLS client is one of TlsRefusal or refused.
TEST(TakeStreamCounterTest, TakesTheLastRefusalOnlyWhenItIsOne) {
  const auto id = static_cast<std::uint64_t>(ReceiverCounter::TlsHandshakeError);
  // The first pair spells out its type because the loop cannot deduce one from the bare braces
  // after it. Both ends, 0 and kTlsRefusalLast, are taken, and one past either end is refused.
  for (auto [value, taken] :
       {std::pair<std::int64_t, bool>{0, true}, {kTlsRefusalLast, true}, {kTlsRefusalLast + 1, false}, {-1, false}}) {
    StreamCounters tcp;
    StreamCounters tls;
    // Starting from 1 makes a taken 0 visible, and after a refusal the 1 must still be there.
    tls.handshakeError = 1;
    EXPECT_EQ(TakeStreamCounter(tcp, tls, id, value), taken) << value;
    EXPECT_EQ(tls.handshakeError, taken ? value : 1) << value;
    // The call gets both structs, but this number belongs to the TLS side, so the TCP one keeps
    // its defaults.
    EXPECT_EQ(tcp, StreamCounters{});
  }
}
