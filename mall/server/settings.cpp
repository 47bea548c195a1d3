#include "mall/server/settings.h"

#include <string_view>

#include "util/net.h"

namespace mallsvc::server {
namespace {

using util::KeyUnit;

util::WholeType TypeOf(KeyUnit unit) {
  switch (unit) {
    case KeyUnit::kBytes:
      return {.what = "a whole number of bytes"};
    case KeyUnit::kSeconds:
      return {.what = "a whole number of seconds"};
    case KeyUnit::kCount:
      break;
  }
  return {.what = "a whole number"};
}

// The listener's own split of an address and the check of its port (the
// listener would take "+80" as 80, 99999 as 34463, and 0 or none as any
// port), without the address in its text.
Error CheckListenAddress(std::string_view addr) {
  util::HostPort parts;
  const char* why = util::SplitHostPort(addr, parts);
  if (why == nullptr) why = util::PortProblem(parts.port, /*service_names=*/true);
  return why == nullptr ? Error() : Error::New(why);
}

}  // namespace

ServerSettings ServerSettings::Read(util::SettingsReader& in) {
  ServerSettings s;
  s.addr = in.Checked("server.addr", "an address host:port", CheckListenAddress);
  for (size_t i = 0; i < kServerKeyCount; ++i) {
    const auto& key = kServerKeys[i];
    s.values[i] = key.InEffect(in.Whole("server." + std::string(key.name), TypeOf(key.unit)));
  }
  return s;
}

ServiceLimits ServerSettings::Limits() const {
  ServiceLimits limits;
  for (size_t i = 0; i < kServerKeyCount; ++i) kServerKeys[i].Set(limits, values[i]);
  return limits;
}

std::array<int64_t, kServerKeyCount> ServerSettings::Defaults() {
  std::array<int64_t, kServerKeyCount> v{};
  for (size_t i = 0; i < v.size(); ++i) v[i] = kServerKeys[i].Default();
  return v;
}

}  // namespace mallsvc::server
