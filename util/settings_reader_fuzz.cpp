// Fuzz target of the settings' reading: the input is a configuration file
// that sets the key "k" (when it parses as TOML) or else the value of "k"
// itself, read as whole numbers of several ranges, as a Redis address and
// as text. It checks that nothing throws; that an empty value is a missing
// one; that a number read is within its range and reads back from its
// decimal text; that each value refused gives one error line, which names
// the key, quotes the value and holds no control byte; that an address taken
// is a socket's path or a host (no scheme, user or path) and a port 1-65535;
// and that a TOML error names a line of the input and then quotes nothing of
// it (no quote mark, no digit: no column, no character or number read).
#include <algorithm>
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

// A TOML error: "While parsing config: line <L>: <what>", L a line of
// `input`, <what> of printable bytes without a quote mark or a digit.
void CheckTomlError(const std::string& text, const std::string& input) {
  constexpr std::string_view kStart = "While parsing config: line ";
  Check(text.starts_with(kStart), "a TOML error names its line");
  size_t at = kStart.size();
  uint64_t line = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && line < 1'000'000'000; ++at) {
    line = line * 10 + static_cast<uint64_t>(text[at] - '0');
  }
  const uint64_t lines = 1 + static_cast<uint64_t>(std::count(input.begin(), input.end(), '\n'));
  Check(line >= 1 && line <= lines, "the line is one of the input");
  Check(text.compare(at, 2, ": ") == 0 && at + 2 < text.size(), "the line, then what is wrong");
  for (unsigned char c : std::string_view(text).substr(at + 2)) {
    Check(c >= 0x20 && c < 0x7f && c != '\'' && c != '"' && c != '`' && (c < '0' || c > '9'),
          "what is wrong quotes nothing of the input");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  ConfigStore store;
  if (mallsvc::Error err = store.LoadToml(input); err) {
    CheckTomlError(err.Text(), input);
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
