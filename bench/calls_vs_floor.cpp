// Each call of the service against its floor, at concurrency 1: a warm call
// to the running `mall` over one HTTP keep-alive connection, beside the same
// call's own SQL statements and Redis commands issued directly (MariaDB C API,
// prepared; hiredis) in the same order, in the same run. The statements and
// commands are captured from one warm call to an in-process copy of the
// service whose database handles and Redis client record what they run.
//
// Prints, per call, the median and p99 latency of both sides and their ratio
// (mall / floor; the median ratio is the median over rounds of each round's
// ratio of medians), plus the CPU time per call of the processes named in
// BENCH_CPU_PIDS while `mall` was measured beside its own while the floor
// was.
//
//   calls_vs_floor CALLS_FILE MALL_ADDR     (in the directory of mall's mall.toml)
//
// CALLS_FILE has one call a line: name, method and JSON body separated by
// tabs ('#' starts a comment line). Environment: MALL_BENCH_TOKEN (the
// User-Token of every call; required), BENCH_ROUNDS (5), BENCH_ITERATIONS (per
// call, side and round; 200), BENCH_CPU_PIDS ("name:pid ..."). Rounds
// alternate which side goes first. bench/calls_vs_floor.sh sets it all up.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/call_recorder.h"
#include "bench/direct_floor.h"
#include "mall/deps/config.h"
#include "mall/deps/deps.h"
#include "mall/deps/init.h"
#include "mall/server/mall_server.h"
#include "testing/http_client.h"
#include "testing/mall_process.h"
#include "util/obj_graph/obj_graph.h"

namespace mallsvc::bench {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "calls_vs_floor: %s\n", what.c_str());
  std::exit(1);
}

struct CallCase {
  std::string name;
  std::string method;
  std::string body;
  std::vector<RecordedOp> ops;
  std::vector<double> mall_us, floor_us;  // every sample
  std::vector<double> round_ratios;       // per round: median mall / median floor
  std::vector<long long> cpu_ticks;       // per BENCH_CPU_PIDS entry, during mall batches
  size_t mall_calls = 0;
  double floor_cpu_us = 0;  // this process's CPU time during the floor batches
  size_t floor_calls = 0;
};

std::vector<CallCase> ReadCalls(const std::string& path) {
  std::ifstream in(path);
  if (!in) Die("cannot read " + path);
  std::vector<CallCase> calls;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find('\t');
    const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) Die("bad line in " + path + ": " + line);
    CallCase& call = calls.emplace_back();
    call.name = line.substr(0, a);
    call.method = line.substr(a + 1, b - a - 1);
    call.body = line.substr(b + 1);
  }
  if (calls.empty()) Die("no calls in " + path);
  return calls;
}

long EnvInt(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : fallback;
}

std::string RequestText(const CallCase& c, const std::string& token) {
  return "POST /go/Mall/" + c.method +
         " HTTP/1.1\r\nHost: mall\r\nContent-Type: application/json\r\nUser-Token: " + token +
         "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
}

// One call on `client`; dies unless the answer is a 200.
void Call(testenv::Client& client, const std::string& request, const CallCase& c) {
  if (!client.Send(request)) Die(c.name + ": send failed");
  std::optional<testenv::Response> r = client.Read();
  if (!r) Die(c.name + ": no answer");
  if (r->status != 200) {
    Die(c.name + ": status " + std::to_string(r->status) + ": " + r->body.substr(0, 300));
  }
}

// Named processes whose CPU time is read around the measured batches.
struct Watched {
  std::string name;
  int pid;
};
std::vector<Watched> WatchedPids() {
  std::vector<Watched> out;
  std::istringstream in(std::getenv("BENCH_CPU_PIDS") ? std::getenv("BENCH_CPU_PIDS") : "");
  std::string item;
  while (in >> item) {
    const size_t colon = item.find(':');
    if (colon != std::string::npos) {
      out.push_back({item.substr(0, colon), std::atoi(item.c_str() + colon + 1)});
    }
  }
  return out;
}
// User plus system time of `pid` (all its threads, living and ended), in ticks.
long long CpuTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) {
      stime = std::atoll(field.c_str());
      break;
    }
  }
  return utime + stime;
}

// User plus system time of this process so far, in microseconds.
double OwnCpuMicros() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  return us(u.ru_utime) + us(u.ru_stime);
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
  return v[std::min(at, v.size() - 1)];
}

// Latencies of `n` runs of `body`, in microseconds.
std::vector<double> Time(int n, const std::function<void()>& body) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    body();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return us;
}

// Captures each call's statements and commands from its third call (two
// warm-up calls first) to an in-process service on a free port.
void Record(std::shared_ptr<const deps::Settings> settings, const std::string& token,
            std::vector<CallCase>& calls) {
  auto local = std::make_shared<deps::Settings>(*settings);
  local->server.addr = "127.0.0.1:" + std::to_string(testenv::FreePort());
  CallRecorder recorder;
  std::unique_ptr<util::obj_graph::ObjGraph> objs =
      deps::CreateProviderGraph(local, recorder.Wrappers()).CreatePopulatedObjectGraph();
  std::function<void()> stop = objs->Get<server::MallServerImpl>("Server")->Start();
  std::unique_ptr<testenv::Client> client;
  for (int i = 0; i < 200 && !(client && client->connected()); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    client = std::make_unique<testenv::Client>(local->server.addr);
  }
  if (!client->connected()) Die("the recording service does not listen on " + local->server.addr);
  for (CallCase& c : calls) {
    const std::string request = RequestText(c, token);
    Call(*client, request, c);
    Call(*client, request, c);
    recorder.Start();
    Call(*client, request, c);
    c.ops = recorder.Stop();
  }
  client.reset();
  stop();
}

int Run(int argc, char** argv) {
  if (argc != 3) Die("usage: calls_vs_floor CALLS_FILE MALL_ADDR");
  const char* token_env = std::getenv("MALL_BENCH_TOKEN");
  if (token_env == nullptr || *token_env == 0) Die("MALL_BENCH_TOKEN is not set");
  const std::string token = token_env;
  const int rounds = static_cast<int>(EnvInt("BENCH_ROUNDS", 5));
  const int iterations = static_cast<int>(EnvInt("BENCH_ITERATIONS", 200));
  std::vector<CallCase> calls = ReadCalls(argv[1]);
  const std::vector<Watched> watched = WatchedPids();

  deps::InitPackages();
  std::shared_ptr<const deps::Settings> settings = deps::LoadConfig();
  Record(settings, token, calls);

  DirectFloor floor(*settings);
  testenv::Client mall(argv[2]);
  if (!mall.connected()) Die(std::string("cannot connect to mall at ") + argv[2]);
  std::vector<std::string> requests;
  for (CallCase& c : calls) {
    requests.push_back(RequestText(c, token));
    c.cpu_ticks.assign(watched.size(), 0);
    for (int i = 0; i < 20; ++i) {
      Call(mall, requests.back(), c);
      if (Error err = floor.Run(c.ops); err) Die(c.name + ": floor: " + err.Text());
    }
  }

  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < calls.size(); ++k) {
      CallCase& c = calls[k];
      std::vector<double> m, f;
      auto mall_side = [&] {
        std::vector<long long> before;
        for (const Watched& w : watched) before.push_back(CpuTicks(w.pid));
        m = Time(iterations, [&] { Call(mall, requests[k], c); });
        for (size_t i = 0; i < watched.size(); ++i) {
          c.cpu_ticks[i] += CpuTicks(watched[i].pid) - before[i];
        }
        c.mall_calls += static_cast<size_t>(iterations);
      };
      auto floor_side = [&] {
        const double before = OwnCpuMicros();
        f = Time(iterations, [&] {
          if (Error err = floor.Run(c.ops); err) Die(c.name + ": floor: " + err.Text());
        });
        c.floor_cpu_us += OwnCpuMicros() - before;
        c.floor_calls += static_cast<size_t>(iterations);
      };
      if (round % 2 == 0) {
        mall_side();
        floor_side();
      } else {
        floor_side();
        mall_side();
      }
      c.round_ratios.push_back(Percentile(m, 0.5) / Percentile(f, 0.5));
      c.mall_us.insert(c.mall_us.end(), m.begin(), m.end());
      c.floor_us.insert(c.floor_us.end(), f.begin(), f.end());
    }
  }

  std::printf("%d rounds x %d calls per side; latencies in microseconds\n", rounds, iterations);
  std::printf("%-22s %5s %5s | %9s %9s | %9s %9s | %7s %7s\n", "call", "sql", "redis", "mall p50",
              "mall p99", "floor p50", "floor p99", "ratio50", "ratio99");
  for (const CallCase& c : calls) {
    size_t sql = 0, redis = 0;
    for (const RecordedOp& op : c.ops) (op.kind == RecordedOp::Kind::kRedis ? redis : sql) += 1;
    const double m99 = Percentile(c.mall_us, 0.99), f99 = Percentile(c.floor_us, 0.99);
    std::printf("%-22s %5zu %5zu | %9.1f %9.1f | %9.1f %9.1f | %7.3f %7.3f\n", c.name.c_str(), sql,
                redis, Percentile(c.mall_us, 0.5), m99, Percentile(c.floor_us, 0.5), f99,
                Percentile(c.round_ratios, 0.5), m99 / f99);
  }
  // CPU time per call: the watched processes while mall was measured, and
  // this process (the C API and hiredis client) while the floor was.
  const double tick_us = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::printf(
      "\nCPU time per call (microseconds): the processes while mall was measured, the\n"
      "floor's own client while the floor was\n%-22s",
      "call");
  for (const Watched& w : watched) std::printf(" %10s", w.name.c_str());
  std::printf(" %12s\n", "floor client");
  for (const CallCase& c : calls) {
    std::printf("%-22s", c.name.c_str());
    for (long long t : c.cpu_ticks) {
      std::printf(" %10.1f", static_cast<double>(t) * tick_us / static_cast<double>(c.mall_calls));
    }
    std::printf(" %12.1f\n",
                c.floor_cpu_us / static_cast<double>(std::max<size_t>(c.floor_calls, 1)));
  }
  if (std::getenv("BENCH_SHOW_OPS")) {
    for (const CallCase& c : calls) {
      std::printf("\n%s:\n", c.name.c_str());
      for (const RecordedOp& op : c.ops) {
        if (op.kind == RecordedOp::Kind::kRedis) {
          std::string line;
          for (const std::string& a : op.argv) line += (line.empty() ? "" : " ") + a;
          std::printf("  redis %s\n", line.c_str());
        } else {
          std::printf("  %s %s %s\n", op.db_key.c_str(), op.sql.c_str(),
                      orm::quelm::FormatArgs(op.args).c_str());
        }
      }
    }
  }
  return 0;
}

}  // namespace
}  // namespace mallsvc::bench

int main(int argc, char** argv) {
  try {
    return mallsvc::bench::Run(argc, argv);
  } catch (const mallsvc::Panic& p) {
    std::fprintf(stderr, "calls_vs_floor: %s\n", p.text().c_str());
    return 1;
  }
}
