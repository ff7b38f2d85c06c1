// The syslog field parser's rate on stored log lines: the load kit's 159-byte
// datagrams, the same size in RFC 5424, and a table of the forms real devices
// send. Lines are built once, outside the timing, as the receiver stores them.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/syslog/log_line.h"
#include "common/syslog/syslog_fields.h"

namespace {

constexpr std::size_t kDatagramSize = 159;
constexpr int kLines = 1024;

// `head` and a ten-digit counter, then a blank and printable filling up to
// 159 bytes, as the kit's sender numbers its datagrams.
std::string Numbered(std::string_view head, int number) {
  char counter[16];
  std::snprintf(counter, sizeof counter, "%010d ", number);
  std::string datagram = std::string(head) + counter;
  while (datagram.size() < kDatagramSize) datagram.push_back(static_cast<char>('a' + datagram.size() % 26));
  return datagram;
}

std::vector<std::string> StoredLines(const std::vector<std::string>& datagrams) {
  LogLineBuilder builder;
  const LocalTime time{2024, 1, 1, 0, 0, 0, 0};
  std::vector<std::string> lines;
  for (const std::string& datagram : datagrams) {
    const std::vector<unsigned char> bytes(datagram.begin(), datagram.end());
    lines.emplace_back(builder.Build(time, 0x7F000001, 514, bytes));
  }
  return lines;
}

std::vector<std::string> NumberedLines(std::string_view head) {
  std::vector<std::string> datagrams;
  for (int i = 0; i < kLines; ++i) datagrams.push_back(Numbered(head, i));
  return StoredLines(datagrams);
}

void ParseAll(benchmark::State& state, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParseLogLine(lines[at]));
    at = at + 1 == lines.size() ? 0 : at + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

// The kit's sender: BSD syslog with host and tag.
void BM_ParseKitLine159(benchmark::State& state) {
  ParseAll(state, NumberedLines("<134>Dec 15 21:27:04 benchhost blast[b01234]: seq="));
}
BENCHMARK(BM_ParseKitLine159);

void BM_ParseRfc5424Line159(benchmark::State& state) {
  ParseAll(state, NumberedLines("<13>1 2024-01-01T00:00:00.000Z host app - - - "));
}
BENCHMARK(BM_ParseRfc5424Line159);

// One line of each form, taken in turn.
void BM_ParseRealForms(benchmark::State& state) {
  ParseAll(state, StoredLines({
                      "<165>1 2003-10-11T22:14:15.003Z mymachine.example.com evntslog - ID47 [exampleSDID@32473 "
                      "iut=\"3\" eventSource=\"Application\"] \xEF\xBB\xBF"
                      "An application event",
                      "<34>Oct 11 22:14:15 mymachine su: 'su root' failed for lonvick on /dev/pts/8",
                      "<13>Feb  5 17:32:18 sshd[4242]: Accepted publickey for root from 192.0.2.9 port 52214",
                      "<134>Mar  1 2024 10:00:00 fw01 kernel: DROP IN=eth0 OUT= SRC=198.51.100.7 DST=192.0.2.1",
                      "<30>2024-01-02T03:04:05.123456+01:00 nas smbd[77]: connect to service homes",
                      "<189>123: *Mar  1 00:00:00.123: %LINK-3-UPDOWN: Interface Gi0/1, changed state to up",
                      "<30>systemd[1]: Started Session 5 of user root.",
                      "<38>dropbear[811]: Password auth succeeded for 'root' from 192.0.2.9:40122",
                      "<13>",
                      "no priority at all, as some printers send",
                  }));
}
BENCHMARK(BM_ParseRealForms);

// Forwarding's check alone: does the message start with a PRI.
void BM_PriorityAlone(benchmark::State& state) {
  const std::string message = Numbered("<134>Dec 15 21:27:04 benchhost blast[b01234]: seq=", 42);
  for (auto _ : state) benchmark::DoNotOptimize(ParseSyslogPriority(std::string_view(message)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PriorityAlone);

}  // namespace

BENCHMARK_MAIN();
