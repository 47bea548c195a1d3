// Runs the built `mall` binary in a temporary working directory and checks
// how start-up ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/mall_process.h"
#include "testing/servers.h"
#include "testing/temp_dir.h"

namespace mallsvc {
namespace {

namespace fs = std::filesystem;

// A MALL_BINARY that is set and not empty wins. It needs to be an absolute path, because the child
// changes its directory before it executes the binary.
fs::path MallBinary() {
  if (const char* env = std::getenv("MALL_BINARY"); env && *env) return env;
  // The test binary sits beside `mall` in the build tree.
  return fs::read_symlink("/proc/self/exe").parent_path() / "mall";
}

// A file that can't be opened reads as an empty string. RunMall relies on this, as it may look for
// the log before the child has created it.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// `code` has a meaning only together with `exited`: 2 with exited true is exit status 2, with
// exited false it is signal 2.
struct Outcome {
  bool exited = false;  // else ended by a signal
  int code = -1;        // exit status or signal number
  bool sent_term = false;
  std::string out;
  std::string err;
};

// Runs `mall` in `dir` with only `env` as its environment. Once start-up has
// reported "Initiated:" a process that keeps running (serving) gets SIGTERM;
// one that hangs anyway is killed.
Outcome RunMall(const fs::path& dir, const std::map<std::string, std::string>& env) {
  Outcome res;
  fs::path bin = MallBinary();
  // env_text owns the strings that envp points into, so it is filled completely first: a later
  // push_back could move the strings and leave the pointers dangling. The list must end with a
  // null pointer for execle.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string out_path = (dir / "stdout.log").string();
  std::string err_path = (dir / "stderr.log").string();

  pid_t pid = fork();
  if (pid == 0) {
    // The logs are opened before chdir, so their paths still resolve if `dir` is relative. Any
    // failure up to and including execle ends the child with 127, a status that no test here
    // accepts. _exit keeps the child from running the test process's exit handlers or flushing its
    // copied buffers.
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    execle(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr), envp.data());
    _exit(127);
  }
  EXPECT_GT(pid, 0);

  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  std::optional<Clock::time_point> initiated_at;
  int status = 0;
  while (true) {
    // WNOHANG makes this return 0 while the child runs, so the loop can go on watching the log.
    // `status` is filled only when the child has ended.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    auto now = Clock::now();
    if (!initiated_at && ReadFile(err_path).find("Initiated:") != std::string::npos) {
      initiated_at = now;
    }
    // The second of grace lets a process that ends by itself do so, and be seen with its own
    // status. With the marker seen at 0.2 s, SIGTERM goes out at the first poll after 1.2 s, and
    // only once.
    if (!res.sent_term && initiated_at && now - *initiated_at > std::chrono::seconds(1)) {
      kill(pid, SIGTERM);
      res.sent_term = true;
    }
    // The limit counts from the fork, not from the marker, so it also covers a start-up that never
    // reports. SIGKILL can't be caught, so the blocking waitpid returns and leaves no zombie; the
    // outcome then shows SIGKILL as its code.
    if (now - start > std::chrono::seconds(30)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "mall did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  res.exited = WIFEXITED(status);
  res.code = res.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  // Read only after the child has been reaped, so that its last writes are in the files.
  res.out = ReadFile(out_path);
  res.err = ReadFile(err_path);
  return res;
}

using testenv::TempDir;

// Each entry serves both as a TOML table name and, in upper case with ".DSN" added, as the name of
// an environment variable.
const char* const kPoolPrefixes[] = {"readonly_db_zorvan", "master_db_zorvan", "readonly_db_quava",
                                     "master_db_quava", "readonly_db_config"};

// The readonly and master pools of one name share a database: both quava prefixes give "quava". A
// prefix with neither "quava" nor "config" in it falls through to "zorvan".
std::string Dsn(const std::string& prefix) {
  return testenv::MysqlDsn(prefix.find("quava") != std::string::npos    ? "quava"
                           : prefix.find("config") != std::string::npos ? "config"
                                                                        : "zorvan");
}

// A loopback address free a moment ago.
std::string FreeAddr() { return "127.0.0.1:" + std::to_string(testenv::FreePort()); }

// A mall.toml with the test servers; `dsn` overrides the pool names given.
// Its [server] table comes first, its address on its own line.
std::string Toml(const std::map<std::string, std::string>& dsn = {}, bool with_dsns = true) {
  std::string t = "[server]\naddr = \"" + FreeAddr() + "\"\n[logging]\nlevel = \"info\"\n";
  t += "[redis_cache]\naddr = \"" + testenv::RedisAddr() + "\"\npw = \"\"\ndb = 0\n";
  t += "[auth]\ntoken_key = \"test-key-123\"\nverify_salt = \"test-salt-12\"\n";
  for (const char* p : kPoolPrefixes) {
    // An override is written even when it is empty, so {"readonly_db_zorvan", ""} gives a table
    // with an empty dsn, while with_dsns false leaves out the whole table of each pool that has no
    // override.
    auto it = dsn.find(p);
    if (it != dsn.end()) {
      t += std::string("[") + p + "]\ndsn = \"" + it->second + "\"\n";
    } else if (with_dsns) {
      t += std::string("[") + p + "]\ndsn = \"" + Dsn(p) + "\"\n";
    }
  }
  return t;
}

bool HasPlainLine(const std::string& err, const std::string& text_prefix) {
  // "yyyy/mm/dd hh:mm:ss <text>"
  std::istringstream in(err);
  // The timestamp takes 19 characters and a space follows, so the text starts at index 20. In
  // "2024/01/02 03:04:05 Initiated: x" the slashes are at 4 and 7 and the first colon at 13. The
  // size check comes first, as it keeps the indexing and compare within the line.
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[13] == ':' &&
        line.compare(20, text_prefix.size(), text_prefix) == 0) {
      return true;
    }
  }
  return false;
}

TEST(MallStartup, ValidConfigurationWiresEverything) {
  struct Case {
    std::string name;
    std::string file_name;
    std::string toml;
    std::map<std::string, std::string> env;
    std::string want_out;  // a line of standard output; "" for none
  };
  std::map<std::string, std::string> dsn_env;
  // Builds names such as READONLY_DB_ZORVAN.DSN from "readonly_db_zorvan". The cast to unsigned
  // char is needed because toupper is undefined for negative values.
  for (const char* p : kPoolPrefixes) {
    std::string var = std::string(p) + ".DSN";
    for (char& c : var) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    dsn_env[var] = Dsn(p);
  }
  std::vector<Case> cases = {
      {"mall.toml", "mall.toml", Toml(), {}, ""},
      {"TOML in mall.json", "mall.json", Toml(), {}, ""},
      {"names from the environment", "mall.toml", Toml({}, false), dsn_env, ""},
      // Settings that start but are named: a misspelled key, a level that
      // is none of the four words, an empty value (the default).
      {"a misspelled key",
       "mall.toml",
       "[nobility]\nicon_domian = \"https://x.example\"\n" + Toml(),
       {},
       "LoadConfig: unknown key \"nobility.icon_domian\" ignored; the nearest known key: "
       "nobility.icon_domain"},
      {"a level none of the four words",
       "mall.toml",
       Toml(),
       {{"LOGGING.LEVEL", "INFO"}},
       "LoadConfig: logging.level: \"INFO\" is not one of \"debug\", \"info\", \"warn\" and "
       "\"error\" (letter case counts), so the level is debug; from the environment variable "
       "LOGGING.LEVEL"},
      {"an empty value", "mall.toml", "[env]\nenv = \"\"\n" + Toml(), {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("mall_startup");
    dir.Write(c.file_name, c.toml);
    Outcome res = RunMall(dir.path(), c.env);
    EXPECT_TRUE(HasPlainLine(res.err, "Initiated: ")) << res.err;
    // Two endings count as good: exit status 0, or death by the SIGTERM that RunMall itself sent.
    // A crash by another signal fails both, even after SIGTERM was sent.
    bool clean_exit = res.exited && res.code == 0;
    bool stopped_by_us = res.sent_term && !res.exited && res.code == SIGTERM;
    EXPECT_TRUE(clean_exit || stopped_by_us)
        << "exited " << res.exited << " code " << res.code << "\n"
        << res.err;
    // A case without an expected line must print no "LoadConfig:" at all, so it also guards
    // against warnings about valid settings.
    if (c.want_out.empty()) {
      EXPECT_EQ(res.out.find("LoadConfig:"), std::string::npos) << res.out;
    } else {
      EXPECT_NE(res.out.find("[WARN]:\t" + c.want_out), std::string::npos) << res.out;
    }
  }
}

TEST(MallStartup, FatalStartUpErrorsExitWithStatus2) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::string want_prefix;    // stderr begins with it
    std::string must_not_hold;  // a secret that must not show
  };
  std::vector<Case> cases = {
      {"no configuration file", {{"other.toml", Toml()}}, "LoadConfig: ", ""},
      {"configuration not TOML",
       {{"mall.toml", "[logging\n"}},
       "LoadConfig: While parsing config: ",
       ""},
      {"no data source names",
       {{"mall.toml", Toml({}, false)}},
       "fail to open db master_db_quava, err: ",
       ""},
      {"empty name of the last pool in creation order",
       {{"mall.toml", Toml({{"readonly_db_zorvan", ""}})}},
       "fail to open db readonly_db_zorvan, err: ",
       ""},
      {"a secret's line not TOML keeps the secret out",
       {{"mall.toml", "[auth]\nverify_salt = 1234567890123456789013\n" + Toml()}},
       "LoadConfig: While parsing config: line 2: Error while parsing decimal integer; what the "
       "parser saw is left out, as it may be a secret\n",
       "1234567890123456789013"},
      {"unparsable name keeps its password out",
       {{"mall.toml", Toml({{"master_db_zorvan", "mall:s3cr3t-pw@tcp(127.0.0.1:1)"}})}},
       "fail to open db master_db_zorvan, err: ",
       "s3cr3t-pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("mall_startup");
    for (const auto& [name, text] : c.files) dir.Write(name, text);
    Outcome res = RunMall(dir.path(), {});
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.code, 2) << res.err;
    // rfind with position 0 can match only at the start, so this means "begins with": nothing may
    // be written to standard error ahead of the message.
    EXPECT_EQ(res.err.rfind(c.want_prefix, 0), 0u) << res.err;
    EXPECT_EQ(res.err.find("Initiated:"), std::string::npos) << res.err;
    EXPECT_NE(res.err.find("# main+0x"), std::string::npos) << "a named stack: " << res.err;
    // Both streams are searched, since a secret left out of the error could still be logged to
    // standard output.
    if (!c.must_not_hold.empty()) {
      EXPECT_EQ(res.err.find(c.must_not_hold), std::string::npos) << res.err;
      EXPECT_EQ(res.out.find(c.must_not_hold), std::string::npos) << res.out;
    }
  }
}

// A value that does not read as its key's type stops start-up before
// anything is wired, whether the file or the environment gives it.
TEST(MallStartup, SettingsThatDoNotReadExitWithStatus2NamingTheKey) {
  struct Case {
    std::string name;
    std::string server_line;  // added to the [server] table
    std::map<std::string, std::string> env;
    std::string want;  // standard error begins with it
    // Evaluated anew for each case that gives no address, so those cases have a valid one and only
    // the setting under test is wrong.
    std::string addr = FreeAddr();
  };
  const std::string no_port = "the port is neither a number from 1 to 65535 nor a service name";
  // Has no newline at its end, so a case can close the line or add the source. The file's case
  // expects the newline at once, which proves that no environment variable is named there.
  const std::string memo_error =
      "LoadConfig: server.max_memo_memory: \"64MiB\" is not a whole number of bytes (0 or more)";
  // When several settings fail, all are reported in one run, and only the first line carries
  // "LoadConfig: "; substr cuts those 12 characters from the second. idle_timeout comes before
  // max_memo_memory, as in the rows of kServerKeys.
  const std::vector<Case> cases = {
      {"from the file", "max_memo_memory = \"64MiB\"\n", {}, memo_error + "\n"},
      {"from the environment",
       "",
       {{"SERVER.MAX_MEMO_MEMORY", "64MiB"}},
       memo_error + "; from the environment variable SERVER.MAX_MEMO_MEMORY\n"},
      {"both, and another key",
       "idle_timeout = -1\n",
       {{"SERVER.MAX_MEMO_MEMORY", "64MiB"}},
       "LoadConfig: server.idle_timeout: \"-1\" is not a whole number of seconds (0 or more)\n" +
           memo_error.substr(std::string("LoadConfig: ").size()) +
           "; from the environment variable SERVER.MAX_MEMO_MEMORY\n"},
      // Addresses that a listener would take as another port, or as any.
      {"a port beyond 65535",
       "",
       {},
       "LoadConfig: server.addr: \"127.0.0.1:99999\" is not an address host:port (" + no_port +
           ")\n",
       "127.0.0.1:99999"},
      {"the port 65536",
       "",
       {},
       "LoadConfig: server.addr: \"127.0.0.1:65536\" is not an address host:port (" + no_port +
           ")\n",
       "127.0.0.1:65536"},
      {"no port",
       "",
       {},
       "LoadConfig: server.addr: \"127.0.0.1:\" is not an address host:port (missing port in "
       "address)\n",
       "127.0.0.1:"},
      {"a colon alone",
       "",
       {},
       "LoadConfig: server.addr: \":\" is not an address host:port (missing port in address)\n",
       ":"},
      {"a Redis address with a scheme",
       "",
       {{"REDIS_CACHE.ADDR", "redis://cache.example:6379"}},
       "LoadConfig: redis_cache.addr: \"redis://cache.example:6379\" is not a Redis address "
       "(host:port with a host name or IP address (no scheme, user or path) and a port from 1 to "
       "65535, or the path of a Unix socket); from the environment variable REDIS_CACHE.ADDR\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string toml = Toml();
    const std::string server = "[server]\naddr = \"";
    ASSERT_EQ(toml.rfind(server, 0), 0u);
    // The search starts behind the opening text because that text holds a newline of its own,
    // after "[server]"; from 0 it would find that one. Replacing up to and including line_end
    // swaps the address line and puts server_line directly below it, still inside the [server]
    // table and ahead of [logging].
    const size_t line_end = toml.find('\n', server.size());
    toml.replace(0, line_end + 1, server + c.addr + "\"\n" + c.server_line);
    TempDir dir("mall_startup");
    dir.Write("mall.toml", toml);
    Outcome res = RunMall(dir.path(), c.env);
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.code, 2) << res.err;
    EXPECT_EQ(res.err.rfind(c.want, 0), 0u) << res.err;
    EXPECT_EQ(res.err.find("Initiated:"), std::string::npos) << res.err;
    // Toml() puts both values into every case's file, so a report about one setting must not show
    // the others.
    for (const char* secret : {"test-key-123", "test-salt-12"}) {
      EXPECT_EQ(res.err.find(secret), std::string::npos) << res.err;
      EXPECT_EQ(res.out.find(secret), std::string::npos) << res.out;
    }
  }
}

TEST(MallStartup, MissingFileNamesTheDirectorySearched) {
  TempDir dir("mall_startup");
  Outcome res = RunMall(dir.path(), {});
  EXPECT_EQ(res.code, 2);
  EXPECT_NE(res.err.find("\"mall\""), std::string::npos) << res.err;
  // The canonical path is compared because the temporary directory may be reached through a
  // symbolic link, while a process that asks for its working directory gets the resolved path.
  EXPECT_NE(res.err.find(fs::canonical(dir.path()).string()), std::string::npos) << res.err;
}

}  // namespace
}  // namespace mallsvc
