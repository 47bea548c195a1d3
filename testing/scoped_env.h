// Environment variables set for the length of a scope (tests of the
// configuration's environment overrides):
//
//   testenv::ScopedEnv env;
//   env.Set("SERVER.ADDR", "127.0.0.1:9090");   // unset again at the scope's end
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

namespace mallsvc::testenv {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const std::string& name : names_) ::unsetenv(name.c_str());
  }

  // Sets `name` to `value` until the end of the scope, when it is unset.
  void Set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    names_.push_back(name);
  }

 private:
  std::vector<std::string> names_;
};

}  // namespace mallsvc::testenv
