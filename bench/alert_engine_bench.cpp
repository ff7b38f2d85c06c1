// The alert rules' cost per line on the server's main thread: 20 rules of
// the kinds users write (severity, host, app, sender, text, regular
// expression, exclusions), one of them matching 1 % of the lines, and for
// comparison one rule of text only and one of fields only.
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

std::vector<AlertRule> Rules(int kind) {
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
  for (unsigned k = 0; k < 4096; ++k) lines.push_back(Line(k));
  AlertEngine engine;
  AlertActions none;
  engine.SetActions(&none);
  engine.SetRules(Rules(static_cast<int>(state.range(0))), 6);
  std::size_t i = 0;
  for (auto _ : state) {
    engine.OnLine(lines[i++ & 4095]);
    if ((i & 1023) == 0) engine.OnBatchEnd();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_AlertRules)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
