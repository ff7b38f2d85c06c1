// The alert rules' cost per line on the server's main thread: 20 rules of
// the kinds users write (severity, host, app, sender, text, regular
// expression, exclusions), one of them matching 1 % of the lines, and for
// comparison one rule of text only and one of fields only; and the 20 rules
// of bench/alerts-wrap.sh on lines of the side-by-side kit's shape. Each
// line comes with its fields, as the tally hands over what it parsed for the
// statistics.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "server/alerts/alert_engine.h"

using namespace server;

namespace {

// A line of about 150 bytes; every hundredth says "disk failure".
std::string Line(unsigned k) {
  char text[256];
  std::snprintf(text, sizeof text,
                "2027-01-02 17:00:00.%03u 10.0.%u.%u(514) <%u>Jan  2 17:00:00 host-%u app%u[%u]: "
                "message number %u of the alert benchmark, %s\r\n",
                k % 1000, k % 7, k % 200, 8 + k % 8, k % 50, k % 9, k % 100, k,
                k % 100 == 0 ? "disk failure" : "some text");
  return text;
}

// A line as the kit's sender makes it and the receiver stores it: a
// 159-byte payload, "<134>", a BSD time stamp, "benchhost blast[TAG]:", a
// ten-digit sequence number and letters to its length.
std::string KitLine(unsigned k) {
  std::string payload = "<134>Jan  2 17:00:00 benchhost blast[b12345]: seq=";
  char seq[16];
  std::snprintf(seq, sizeof seq, "%010u ", k);
  payload += seq;
  while (payload.size() < 159) payload += static_cast<char>('a' + payload.size() % 26);
  char head[64];
  std::snprintf(head, sizeof head, "2027-01-02 17:00:00.%03u 127.0.0.1(15514) ", k % 1000);
  return head + payload + "\r\n";
}

// The rules bench/alerts-wrap.sh writes into the kit's ini, in its order;
// the last matches 1 % of the kit's lines.
std::vector<AlertRule> KitRules() {
  struct Filter {
    const char* text;
    bool regex;
  };
  const Filter filters[] = {{"sev:emerg", false},
                            {"host:db* sev:<=crit", false},
                            {"app:sshd \"authentication failure\"", false},
                            {"sender:192.168.7.0/24", false},
                            {"kernel panic", false},
                            {"host:fw* -app:cron link down", false},
                            {"segfault app:nginx", false},
                            {"oom-killer", false},
                            {"msg:\"out of memory\"", false},
                            {"fac:auth sev:<=err", false},
                            {"disk failure", false},
                            {"host:router*", false},
                            {"app:postgres sev:<=err", false},
                            {"\"I/O error\"", false},
                            {"watchdog", false},
                            {"fac:kern sev:<=warning", false},
                            {"(panic|fatal) on cpu[0-9]+", true},
                            {"app:smartd", false},
                            {"sender:10.9.0.0/16", false},
                            {"seq=[0-9]{8}00", true}};
  std::vector<AlertRule> rules;
  for (const Filter& filter : filters) {
    rules.push_back({.name = "rule " + std::to_string(rules.size() + 1), .filter = filter.text, .regex = filter.regex});
  }
  return rules;
}

std::vector<AlertRule> Rules(int kind) {
  if (kind == 3) return KitRules();
  if (kind == 1) return {{.name = "text", .filter = "disk failure"}};
  if (kind == 2) return {{.name = "fields", .filter = "sev:<=crit host:db* app:postgres"}};
  std::vector<AlertRule> rules;
  const char* filters[] = {"sev:<=crit host:db*",
                           "app:sshd \"authentication failure\"",
                           "sender:192.168.7.0/24",
                           "kernel panic",
                           "sev:emerg",
                           "host:fw* -app:cron link down",
                           "segfault app:nginx",
                           "oom-killer",
                           "msg:\"out of memory\"",
                           "fac:auth sev:<=err"};
  for (int i = 0; i < 19; ++i) {
    rules.push_back({.name = "rule " + std::to_string(i), .filter = filters[i % 10]});
  }
  rules.back().filter = "(panic|fatal) on cpu[0-9]+";
  rules.back().regex = true;
  rules.push_back({.name = "disk", .filter = "disk failure"});
  return rules;
}

void BM_AlertRules(benchmark::State& state) {
  std::vector<std::string> lines;
  const bool kit = state.range(0) == 3;
  for (unsigned k = 0; k < 4096; ++k) lines.push_back(kit ? KitLine(k) : Line(k));
  // The fields the tally parsed for the statistics, which it hands over.
  std::vector<SyslogFields> fields;
  for (const std::string& line : lines) fields.push_back(ParseLogLine(line));
  AlertEngine engine;
  AlertActions none;
  engine.SetActions(&none);
  const std::vector<AlertRule> rules = Rules(static_cast<int>(state.range(0)));
  for (const AlertRule& rule : rules) {
    // A rule that cannot be used would never be checked.
    if (const std::string problem = AlertRuleProblem(rule); !problem.empty()) state.SkipWithError(problem.c_str());
  }
  engine.SetRules(rules, 6);
  std::size_t i = 0;
  for (auto _ : state) {
    engine.OnLine(lines[i & 4095], fields[i & 4095]);
    ++i;
    if ((i & 1023) == 0) engine.OnBatchEnd();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_AlertRules)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

}  // namespace

BENCHMARK_MAIN();
