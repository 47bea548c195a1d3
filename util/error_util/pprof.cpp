/*
 * Serves plain-text profiles of the running process over HTTP. The handler from CustomIndex sends
 * a path with a profile name to ServeProfile and other paths to the index page; both work from the
 * one table in Profiles. Each writer fills a string with figures read at that moment from /proc,
 * the HTTP server's in-flight list or the allocator, and the response is sent once the string is
 * complete. Heap figures and trimming go through jemalloc's control function when the process has
 * it, else through the C library.
 */
#include "util/error_util/pprof.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/httpd/html.h"
#include "platform/httpd/inflight.h"

namespace mallsvc::util::error_util {
namespace {

// The numeric entries of a /proc directory ("/proc/self/fd").
std::vector<std::string> ProcEntries(const char* dir_path) {
  // A directory that can't be opened gives an empty list, which the callers show as a total of 0.
  std::vector<std::string> out;
  DIR* dir = opendir(dir_path);
  if (dir == nullptr) return out;
  // Listing /proc/self/fd opens a descriptor that appears in the listing itself; it is left out of
  // the result.
  int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || std::to_string(own) == e->d_name) continue;
    out.emplace_back(e->d_name);
  }
  closedir(dir);
  // Shorter names first, then by text, is numeric order without parsing: "9" comes before "10".
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return out;
}

// Gives an empty string when the file can't be read, for instance when a thread has ended since
// its directory was listed.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string FirstLine(const std::string& path) {
  std::string text = ReadFile(path);
  return text.substr(0, text.find('\n'));
}

// One row of the profile table: `count` feeds the index page, `write` appends the body, with more
// detail at a higher `debug`.
struct Profile {
  std::string name;
  std::function<size_t()> count;
  std::function<void(std::string& out, int debug)> write;
};

// --- fds ---

size_t FdCount() { return ProcEntries("/proc/self/fd").size(); }

void WriteFds(std::string& out, int debug) {
  std::vector<std::string> fds = ProcEntries("/proc/self/fd");
  out += fmt::format("fds profile: total {}\n", fds.size());
  if (debug < 1) return;
  for (const std::string& fd : fds) {
    char target[512];
    // readlink adds no terminating zero, so the text is taken by its length `n`; a target over 511
    // bytes is cut. A descriptor closed since the listing shows as "?".
    ssize_t n = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
    out +=
        fmt::format("{}\t{}\n", fd, n < 0 ? "?" : std::string_view(target, static_cast<size_t>(n)));
  }
}

// --- heap ---

size_t MappingCount() {
  std::ifstream in("/proc/self/maps");
  size_t n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n;
}

// The C library allocator's figures.
void WriteMallinfo(std::string& out) {
  // The fields of mallinfo2 are size_t, where those of the older mallinfo are int and wrap on
  // large heaps.
  struct mallinfo2 mi = mallinfo2();
  out += "# allocator\n";
  out += fmt::format("# arena_bytes = {}\n", mi.arena);
  out += fmt::format("# in_use_bytes = {}\n", mi.uordblks);
  out += fmt::format("# free_bytes = {}\n", mi.fordblks);
  out += fmt::format("# free_chunks = {}\n", mi.ordblks);
  out += fmt::format("# mmapped_bytes = {}\n", mi.hblkhd);
  out += fmt::format("# mmapped_regions = {}\n", mi.hblks);
  out += fmt::format("# releasable_top_bytes = {}\n", mi.keepcost);
}

// jemalloc's control function when the process allocates with jemalloc
// (linked in or preloaded), else null.
using MallctlFn = int (*)(const char*, void*, size_t*, void*, size_t);
MallctlFn Mallctl() {
  // Looked up on the first call and kept for the life of the process, a null result included.
  static const auto fn = reinterpret_cast<MallctlFn>(dlsym(RTLD_DEFAULT, "mallctl"));
  return fn;
}

// jemalloc's blocks of its large size classes in use now, one line of
// "<class bytes> x <blocks>" for each class that has any (where large replies
// and their copies show).
void WriteJemallocLarge(MallctlFn ctl, std::string& out) {
  unsigned classes = 0;
  size_t len = sizeof classes;
  if (ctl("arenas.nlextents", &classes, &len, nullptr, 0) != 0) return;
  // Gathered apart from `out`, so a read that fails midway leaves no partial line behind.
  std::string line;
  for (unsigned j = 0; j < classes; ++j) {
    size_t size = 0, blocks = 0;
    // `len` is both input and output of mallctl, which checks it against the size of the figure,
    // so it is set anew before each read.
    len = sizeof size;
    if (ctl(fmt::format("arenas.lextent.{}.size", j).c_str(), &size, &len, nullptr, 0) != 0) return;
    len = sizeof blocks;
    // 4096: the figures of all arenas together.
    if (ctl(fmt::format("stats.arenas.4096.lextents.{}.curlextents", j).c_str(), &blocks, &len,
            nullptr, 0) != 0) {
      return;
    }
    if (blocks > 0) line += fmt::format("{}{} x {}", line.empty() ? "" : ", ", size, blocks);
  }
  if (!line.empty()) out += "# large_blocks = " + line + "\n";
}

// jemalloc's figures, as of now; false when it has none.
bool WriteJemallocStats(std::string& out) {
  MallctlFn ctl = Mallctl();
  if (ctl == nullptr) return false;
  // jemalloc answers statistics from a snapshot; writing the epoch renews it, so this must come
  // before the reads below.
  uint64_t epoch = 1;
  size_t len = sizeof epoch;
  if (ctl("epoch", &epoch, &len, &epoch, len) != 0) return false;  // refreshes the figures
  static const std::pair<const char*, const char*> kStats[] = {
      {"stats.allocated", "in_use_bytes"},
      {"stats.active", "active_bytes"},
      {"stats.resident", "resident_bytes"},
      {"stats.mapped", "mapped_bytes"},
      {"stats.retained", "retained_bytes"}};
  // Added to `out` only when every figure was read. After a false return `out` is unchanged, and
  // WriteHeap can write the C library's block instead.
  std::string lines = "# allocator jemalloc\n";
  for (const auto& [stat, label] : kStats) {
    size_t value = 0;
    len = sizeof value;
    if (ctl(stat, &value, &len, nullptr, 0) != 0) return false;
    lines += fmt::format("# {} = {}\n", label, value);
  }
  out += lines;
  WriteJemallocLarge(ctl, out);
  return true;
}

}  // namespace

// Does nothing without jemalloc, and a refusal by jemalloc is ignored, so the process runs on
// either way.
void StartHeapPurgeThreads() {
  MallctlFn ctl = Mallctl();
  if (ctl == nullptr) return;
  const char* conf = std::getenv("MALLOC_CONF");
  // The option's mere presence counts, whatever its value, so "background_thread:false" in the
  // environment keeps the threads off.
  if (conf != nullptr && std::strstr(conf, "background_thread") != nullptr) return;
  bool on = true;
  // At run time, as jemalloc advises (set in its start-up options, the
  // threads could be made before it is ready).
  (void)ctl("background_thread", nullptr, nullptr, &on, sizeof on);
}

namespace {

// Gives the allocator's free memory back to the system.
void TrimHeap() {
  if (MallctlFn ctl = Mallctl()) {
    // "arena.<all>.purge": every arena's unused dirty pages.
    ctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    // malloc_trim works on the C library's own heap, which is not the one in use here.
    return;
  }
  malloc_trim(0);
}

// The summary lines come at every level; the table of mappings, which needs the longer smaps file,
// from debug 1.
void WriteHeap(std::string& out, int debug) {
  out += fmt::format("heap profile: {} memory mappings\n", MappingCount());
  if (!WriteJemallocStats(out)) WriteMallinfo(out);
  out += "# process\n";
  std::istringstream status(ReadFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Vm") || line.starts_with("Rss")) out += "# " + line + "\n";
  }
  if (debug < 1) return;
  out += "\n# mappings: range perms size_kb rss_kb path\n";
  std::istringstream smaps(ReadFile("/proc/self/smaps"));
  // The mapping being gathered: its own line comes first and its figures on later lines, so it can
  // be written only when the next mapping begins.
  std::string head, size, rss;
  auto flush = [&] {
    // The first mapping line finds nothing gathered yet.
    if (head.empty()) return;
    std::istringstream h(head);
    std::string range, perms, offset, dev, inode, path;
    h >> range >> perms >> offset >> dev >> inode;
    // The path is the rest of the line, since it may contain blanks; it is empty for an anonymous
    // mapping.
    std::getline(h, path);
    size_t first = path.find_first_not_of(' ');
    path = first == std::string::npos ? "" : path.substr(first);
    out += fmt::format("{} {} {} {} {}\n", range, perms, size, rss, path);
    head.clear();
  };
  for (std::string line; std::getline(smaps, line);) {
    // Field lines start with a word ending in a colon, such as "Rss:", and mapping lines with an
    // address range; that tells them apart.
    std::string_view first = std::string_view(line).substr(0, line.find(' '));
    if (first.empty()) continue;
    if (first.back() != ':') {  // a mapping's own line: "start-end perms offset dev inode path"
      flush();
      head = line;
    } else if (first == "Size:" || first == "Rss:") {
      // "Rss:    12 kB" yields "12".
      std::istringstream fields(line.substr(first.size()));
      std::string kb;
      fields >> kb;
      (first == "Size:" ? size : rss) = kb;
    }
  }
  // No further mapping line follows the last one to trigger its output.
  flush();
}

// --- requests ---

void WriteRequests(std::string& out, int debug) {
  // Taken once, so the total and the lines below describe the same set of requests.
  std::vector<platform::httpd::InFlightRequest> reqs = platform::httpd::InFlightRequests();
  out += fmt::format("requests profile: total {}\n", reqs.size());
  auto now = std::chrono::system_clock::now();
  for (const auto& r : reqs) {
    double age = std::chrono::duration<double>(now - r.start).count();
    out += fmt::format("{:.3f}s\t{} {}", age, r.method, r.path);
    if (debug >= 1) out += "\tfrom " + r.remote_addr;
    out += '\n';
  }
}

// --- threads ---

size_t ThreadCount() { return ProcEntries("/proc/self/task").size(); }

void WriteThreads(std::string& out, int debug) {
  std::vector<std::string> tids = ProcEntries("/proc/self/task");
  out += fmt::format("threads profile: total {}\n", tids.size());
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const std::string& tid : tids) {
    std::string dir = "/proc/self/task/" + tid;
    std::string stat = FirstLine(dir + "/stat");
    // The thread's name stands in parentheses in this file and may itself hold blanks or ')', so
    // the fields are counted from the last ')'.
    size_t close = stat.rfind(')');
    std::string name = FirstLine(dir + "/comm");
    char state = '?';
    double utime = 0, stime = 0;
    // An empty or cut-off file, as from a thread that has just ended, leaves state "?" and zero
    // times.
    if (close != std::string::npos && close + 2 < stat.size()) {
      std::istringstream rest(stat.substr(close + 2));
      std::string field;
      // Skipping ") " puts the reader at field 3, the state; 14 and 15 are user and system time in
      // clock ticks. At 100 ticks a second, 250 gives 2.50s.
      for (int idx = 3; idx <= 15 && rest >> field; ++idx) {
        if (idx == 3) state = field[0];
        if (idx == 14) utime = std::stod(field) / ticks;
        if (idx == 15) stime = std::stod(field) / ticks;
      }
    }
    out += fmt::format("thread {} [{}] state {} user {:.2f}s system {:.2f}s\n", tid, name, state,
                       utime, stime);
    if (debug >= 2) {
      out += "    wchan: " + FirstLine(dir + "/wchan") + "\n";
      std::istringstream status(ReadFile(dir + "/status"));
      for (std::string line; std::getline(status, line);) {
        // Matches both the voluntary and the nonvoluntary count.
        if (line.find("ctxt_switches") != std::string::npos) out += "    " + line + "\n";
      }
    }
  }
}

// A row added here gets its index link and its page at once; its name is also the last part of the
// URL.
const std::vector<Profile>& Profiles() {
  static const std::vector<Profile> profiles = {
      {"fds", FdCount, WriteFds},
      {"heap", MappingCount, WriteHeap},
      {"requests", [] { return platform::httpd::InFlightRequests().size(); }, WriteRequests},
      {"threads", ThreadCount, WriteThreads},
  };
  return profiles;
}

// A form value as a decimal integer; 0 when absent or not a number.
int IntFormValue(const platform::httpd::Request& r, std::string_view name) {
  std::string v = platform::httpd::FormValue(r, name);
  int n = 0;
  // from_chars takes no leading plus, so it is stepped over. "+2" gives 2, while "2x" and a number
  // too large for int give 0.
  const char* begin = v.data() + (v.starts_with('+') ? 1 : 0);
  auto [end, ec] = std::from_chars(begin, v.data() + v.size(), n);
  return ec == std::errc() && end == v.data() + v.size() && !v.empty() ? n : 0;
}

void ServeProfile(platform::httpd::ResponseWriter& w, const platform::httpd::Request& r,
                  const std::string& name) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  // The body can hold file and request paths, so browsers are told not to guess another type, such
  // as HTML, from it.
  w.Header().Set("X-Content-Type-Options", "nosniff");
  int debug = IntFormValue(r, "debug");
  const auto& profiles = Profiles();
  auto it = std::find_if(profiles.begin(), profiles.end(),
                         [&](const Profile& p) { return p.name == name; });
  if (it == profiles.end()) {
    w.WriteHeader(404);
    (void)w.Write("Unknown profile: " + name + "\n");
    return;
  }
  // Trims before the profile is written, so the figures show the heap as it is afterwards.
  if (name == "heap" && IntFormValue(r, "gc") > 0) TrimHeap();
  std::string body;
  it->write(body, debug);
  w.WriteHeader(200);
  (void)w.Write(body);
}

void ServeIndex(platform::httpd::ResponseWriter& w) {
  std::string page =
      "<html>\n<head>\n<title>pprof</title>\n</head>\n<body>\n<h1>pprof</h1>\n"
      "<h2>profiles:</h2>\n<table>\n";
  for (const Profile& p : Profiles()) {
    // The links are relative: on a page served at "/x/", the heap link leads to "/x/heap?debug=1".
    page += fmt::format(
        "<tr><td align=\"right\">{}</td><td><a href=\"{}?debug=1\">{}</a></td></tr>\n", p.count(),
        platform::httpd::HtmlEscape(p.name), platform::httpd::HtmlEscape(p.name));
  }
  page += "</table>\n<p><a href=\"threads?debug=2\">full thread dump</a></p>\n</body>\n</html>\n";
  (void)w.Write(page);
}

}  // namespace

// Compares `custom_path` as a plain prefix and takes the rest as the profile name: with "/x/", the
// path "/x/heap" gives "heap". It should end in a slash, or the name would start with one and
// match no profile. The handler owns its copy of the path, so it can outlive this call.
platform::httpd::Handler CustomIndex(std::string custom_path) {
  return [custom_path = std::move(custom_path)](const Context&, platform::httpd::ResponseWriter& w,
                                                const platform::httpd::Request& r) {
    if (r.path.starts_with(custom_path) && r.path.size() > custom_path.size()) {
      ServeProfile(w, r, r.path.substr(custom_path.size()));
      return;
    }
    ServeIndex(w);
  };
}

}  // namespace mallsvc::util::error_util
