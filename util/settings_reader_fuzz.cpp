// Fuzz target of the settings' reading: the input is a configuration file
// that sets the key "k" (when it parses as TOML) or else the value of "k"
// itself, read as whole numbers of several ranges, as a Redis address and
// as text. It checks that nothing throws; that an empty value is a missing
// one; that a number read is within its range and reads back from its
// decimal text; that each value refused gives one error line, which names
// the key, quotes the value and holds no control byte; that an address taken
// is a socket's path or a host (no scheme, user or path) and a port 1-65535;
// and, "k" being a secret, that a TOML error on a file of the one line of k
// never gives the parser's message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "util/config.h"
#include "util/net.h"
#include "util/redis_util/client.h"
#include "util/settings_reader.h"

namespace {

using mallsvc::util::ConfigStore;
using mallsvc::util::SettingsReader;
using mallsvc::util::WholeType;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
}

const WholeType kTypes[] = {
    {.what = "a whole number of bytes"},
    {.what = "a database number", .min = 0, .max = std::numeric_limits<int32_t>::max()},
    {.what = "any", .min = std::numeric_limits<int64_t>::min()},
};

// The checks on the error text of `refused` values of `text`.
void CheckErrors(const mallsvc::Error& err, size_t refused, const std::string& text) {
  Check(!err == (refused == 0), "an error exactly when a value was refused");
  if (!err) return;
  const std::string& all = err.Text();
  const std::string head =
      mallsvc::util::ValueLine("k", {.text = text, .from = ConfigStore::Value::From::kFile}, "");
  size_t lines = 0;
  for (size_t at = 0; at <= all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    const std::string_view line(all.data() + at, end - at);
    Check(line.starts_with(head), "each line names the key and quotes the value");
    for (unsigned char c : line) Check(c >= 0x20 && c != 0x7f, "no control byte in a line");
    ++lines;
    at = end + 1;
  }
  Check(lines == refused, "a line per value refused");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  ConfigStore store;
  if (mallsvc::Error err = store.LoadToml(input, {"k"}); err) {
    // A line "k = ...": what the parser would say of it may quote the secret.
    const size_t key_end = input.find_first_of(" \t=");
    if (input.find('\n') == std::string::npos && key_end != std::string::npos &&
        input.substr(0, key_end) == "k" && input.find('=') != std::string::npos &&
        input.find_first_not_of(" \t", key_end) == input.find('=')) {
      Check(err.Text().starts_with("While parsing config: the value of k is not valid TOML; "),
            "no parser's message on the line of a secret");
    }
    store.SetForTest({{"k", input}});
  }
  const ConfigStore::Value value = store.Find("k");
  const bool present = value.from != ConfigStore::Value::From::kNowhere;
  Check(present == !value.text.empty(), "an empty value is a missing one");

  SettingsReader in(store);
  size_t refused = 0;
  for (const WholeType& type : kTypes) {
    const std::optional<int64_t> v = in.Whole("k", type);
    Check(v == mallsvc::util::ParseWhole(value.text, type) || !present, "Whole is ParseWhole");
    if (v) {
      Check(*v >= type.min && *v <= type.max, "a number read is within its range");
      Check(mallsvc::util::ParseWhole(std::to_string(*v), type) == v, "a number reads back");
    } else if (present) {
      ++refused;
    }
  }
  const std::string addr = in.Checked("k", "a Redis address", mallsvc::util::redis_util::CheckAddr);
  if (!addr.empty() && addr.front() != '/') {
    const size_t colon = addr.rfind(':');
    Check(colon != std::string::npos, "an address taken has a port");
    Check(mallsvc::util::HostProblem(addr.substr(0, colon)) == nullptr,
          "an address taken has a host");
    Check(addr.find_first_of("/@") == std::string::npos, "no scheme, user or path");
    const std::optional<int64_t> port =
        mallsvc::util::ParseWhole(addr.substr(colon + 1), {.what = "port", .min = 1, .max = 65535});
    Check(port.has_value(), "an address taken has a port 1-65535");
  } else if (addr.empty() && present) {
    ++refused;
  }
  Check(in.Text("k") == value.text, "Text is the value");
  CheckErrors(in.Done(), refused, value.text);
  return 0;
}
