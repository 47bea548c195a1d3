// Configurations for tests, written from the one template
// (config/mall.toml.in) by the one writer (scripts/write_mall_toml.sh) that
// the run command and the benchmarks use too.
//
//   std::string toml = testenv::MallToml({{"addr", addr}, {"level", "error"}});
//
// The test servers' addresses and the test token secrets are filled in;
// `values` adds or replaces the template's names.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/servers.h"
#include "testing/source_dir.h"

namespace mallsvc::testenv {

// Runs scripts/write_mall_toml.sh into `out` with `values` as name=value
// arguments; gives its exit status (127 when it could not be run).
inline int WriteMallToml(const std::string& out, const std::map<std::string, std::string>& values) {
  const std::string script = (SourceDir() / "scripts/write_mall_toml.sh").string();
  std::vector<std::string> args = {"bash", script, out};
  for (const auto& [name, value] : values) args.push_back(name + "=" + value);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp("bash", argv.data());
    ::_exit(127);
  }
  int raw = 0;
  if (pid < 0 || ::waitpid(pid, &raw, 0) != pid) return 127;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// The written configuration with the test servers, the test secrets
// ("test-key-123", "test-salt-12"), env "test", the badge domain
// "https://static.example.test", no image domains, and then `values`.
// Throws std::runtime_error when the writer fails.
inline std::string MallToml(const std::map<std::string, std::string>& values = {}) {
  std::map<std::string, std::string> all = {
      {"env", "test"},
      {"icon_domain", "https://static.example.test"},
      {"image_domain", ""},
      {"image_proxy_domain", ""},
      {"mysql", MysqlLogin()},
      {"redis", RedisAddr()},
      {"token_key", "test-key-123"},
      {"verify_salt", "test-salt-12"},
  };
  for (const auto& [name, value] : values) all[name] = value;
  char tmpl[] = "/tmp/mall_toml_XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("MallToml: mkdtemp failed");
  const std::filesystem::path dir = tmpl;
  const int status = WriteMallToml((dir / "mall.toml").string(), all);
  std::ostringstream text;
  text << std::ifstream(dir / "mall.toml").rdbuf();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (status != 0) {
    throw std::runtime_error("MallToml: scripts/write_mall_toml.sh failed with status " +
                             std::to_string(status));
  }
  return text.str();
}

}  // namespace mallsvc::testenv
