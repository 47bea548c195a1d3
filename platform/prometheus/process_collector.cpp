/*
 * Reports CPU, memory, descriptor and start-time figures for the running process on Linux. Collect
 * reads /proc/self/stat through ReadStat and converts its ticks and pages with sysconf values,
 * then adds the descriptor count and resource limits. Nothing is kept between calls, so each
 * gathering reads the sources afresh. A source that cannot be read gives 0 or, for the stat line,
 * leaves its families out.
 */
#include "platform/prometheus/process_collector.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace mallsvc::platform::prometheus {
namespace {

struct StatFields {
  bool ok = false;
  double utime = 0, stime = 0;  // clock ticks
  double start_ticks = 0;       // since boot
  double vsize = 0;             // bytes
  double rss_pages = 0;
};

StatFields ReadStat() {
  StatFields f;
  std::ifstream in("/proc/self/stat");
  std::string line;
  if (!std::getline(in, line)) return f;
  // The command name may hold blanks and parentheses: fields start after the last ')'.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return f;
  // Skips the parenthesis and the blank after it: from "7 (a) b) S 1" the rest is "S 1", which
  // starts at field 3.
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  // Fields from 3 (state) on; utime is 14, stime 15, starttime 22, vsize 23, rss 24.
  for (int idx = 3; idx <= 24 && rest >> field; ++idx) {
    if (idx == 14) f.utime = std::stod(field);
    if (idx == 15) f.stime = std::stod(field);
    if (idx == 22) f.start_ticks = std::stod(field);
    if (idx == 23) f.vsize = std::stod(field);
    // `ok` is set only once the last needed field is read, so a shorter line counts as a failure.
    if (idx == 24) {
      f.rss_pages = std::stod(field);
      f.ok = true;
    }
  }
  return f;
}

double BootTime() {
  std::ifstream in("/proc/stat");
  std::string key;
  double value = 0;
  // `key` takes the first word of each line and the rest is skipped, so only a line that starts
  // with btime matches.
  while (in >> key) {
    if (key == "btime") {
      in >> value;
      return value;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

double OpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  double n = 0;
  while (dirent* e = readdir(dir)) {
    // Skips "." and ".."; the descriptor entries are named by number.
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n - 1;  // the descriptor of the listing itself
}

double Limit(int resource) {
  rlimit lim{};
  if (getrlimit(resource, &lim) != 0) return 0;
  // The soft limit is reported. No limit becomes the largest 64-bit value, about 1.8e19.
  if (lim.rlim_cur == RLIM_INFINITY)
    return static_cast<double>(std::numeric_limits<uint64_t>::max());
  return static_cast<double>(lim.rlim_cur);
}

class ProcessCollector : public Collector {
 public:
  // These names must match the ones Collect adds, since the registry looks for clashes only in
  // this list.
  std::vector<std::string> FamilyNames() const override {
    return {"process_cpu_seconds_total",
            "process_open_fds",
            "process_max_fds",
            "process_virtual_memory_bytes",
            "process_virtual_memory_max_bytes",
            "process_resident_memory_bytes",
            "process_start_time_seconds"};
  }

  void Collect(std::vector<MetricFamily>& out) const override {
    auto add = [&out](const char* name, const char* help, MetricType type, double v) {
      out.push_back(MetricFamily{name, help, type, {Metric{{}, v, {}, 0, 0}}});
    };
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    StatFields stat = ReadStat();
    // Without a full stat line these four families are omitted rather than shown as zeros. At 100
    // ticks a second, 250 user and 50 system ticks give 3 CPU seconds.
    if (stat.ok) {
      add("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
          MetricType::kCounter, (stat.utime + stat.stime) / ticks);
      add("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::kGauge,
          stat.vsize);
      add("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::kGauge,
          stat.rss_pages * page);
      // The kernel counts the start from boot, so boot time is added: 1700000000 + 12000 / 100
      // gives 1700000120.
      add("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
          MetricType::kGauge, BootTime() + stat.start_ticks / ticks);
    }
    // The remaining figures do not depend on the stat line and are reported even when it fails.
    add("process_open_fds", "Number of open file descriptors.", MetricType::kGauge, OpenFds());
    add("process_max_fds", "Maximum number of open file descriptors.", MetricType::kGauge,
        Limit(RLIMIT_NOFILE));
    add("process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes.",
        MetricType::kGauge, Limit(RLIMIT_AS));
  }
};

}  // namespace

std::shared_ptr<Collector> NewProcessCollector() { return std::make_shared<ProcessCollector>(); }

}  // namespace mallsvc::platform::prometheus
