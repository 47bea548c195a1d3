/*
 * Finds the configuration file, loads it into a key store and turns the store into typed settings.
 * `LoadConfig` runs the steps in order for the process-wide store: load the file and set the log
 * threshold, read the settings and warn of unread keys, then hand over the environment name. The
 * two inner steps return errors and take the store as an argument, so they can run on their own;
 * only `LoadConfig` ends the process.
 */
#include "mall/deps/config.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "util/error_util/dev_meta.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/settings_reader.h"
#include "util/strings/quote.h"

namespace mallsvc::deps {
namespace {

constexpr std::string_view kBaseName = "mall";
// The order is the precedence: with both mall.json and mall.toml present, mall.json is loaded.
constexpr std::array<std::string_view, 12> kExtensions = {"json",       "toml",   "yaml", "yml",
                                                          "properties", "props",  "prop", "hcl",
                                                          "tfvars",     "dotenv", "env",  "ini"};

// The first existing regular file among the candidates, or an empty path.
std::filesystem::path FindFile(const std::filesystem::path& dir) {
  // With an error code, `is_regular_file` gives false for a missing or unreadable candidate
  // instead of throwing, so the search goes on to the next.
  std::error_code ec;
  for (std::string_view ext : kExtensions) {
    std::filesystem::path p = dir / (std::string(kBaseName) + "." + std::string(ext));
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  std::filesystem::path bare = dir / std::string(kBaseName);
  if (std::filesystem::is_regular_file(bare, ec)) return bare;
  // The empty path is the "not found" answer that `LoadConfigFrom` tests for.
  return {};
}

Error Fail(std::string_view text) { return Error::New("LoadConfig: " + std::string(text)); }

}  // namespace

Error LoadConfigFrom(const std::filesystem::path& dir, util::ConfigStore& store) {
  std::filesystem::path file = FindFile(dir);
  if (file.empty()) {
    return Fail("config file \"" + std::string(kBaseName) + "\" not found in \"" + dir.string() +
                "\"");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return Fail("cannot open " + file.string() + ": " +
                std::error_code(errno, std::generic_category()).message());
  }
  std::ostringstream text;
  // An empty file sets the fail bit of `text`, as nothing is inserted; `text.str()` is still ""
  // and loads as a configuration without keys.
  text << in.rdbuf();
  if (in.bad()) return Fail("cannot read " + file.string());
  // Returns before the threshold is touched, so a file that does not parse leaves the logging as
  // it was.
  if (Error err = store.LoadToml(text.str()); err) {
    return Fail(err.Text());
  }
  util::SettingsReader reader(store);
  // Read through the settings section and not straight from the file text, so an environment
  // override of the level counts here as well.
  const std::string level = LoggingSettings::Read(reader).level;
  // Set before the warning below: an unknown word has made the threshold debug by then, so the
  // WARN line is logged even if the earlier threshold was higher.
  log::SetLevel(log::LevelFromConfig(level));
  // Any other value means debug, as documented; one that is not "" is most
  // likely meant as another level ("INFO", "warning").
  if (!level.empty() && level != "debug" && log::LevelFromConfig(level) == log::Level::kDebug) {
    log::Warn("LoadConfig: " +
              util::ValueLine("logging.level", store.Find("logging.level"),
                              "one of \"debug\", \"info\", \"warn\" and \"error\" (letter case "
                              "counts), so the level is debug"));
  }
  return Error();
}

Result<Settings> ReadLoadedSettings(const util::ConfigStore& store) {
  util::SettingsReader in(store);
  Result<Settings> read = ReadSettings(in);
  // Must follow `ReadSettings`, since a key counts as unread until a setting has asked for it. It
  // runs before the result is looked at, so a misspelled key is named even when the settings fail.
  for (const util::UnreadKey& unread : in.UnreadKeys()) {
    std::string line = "LoadConfig: unknown key " + util::strings::Quote(unread.key) +
                       " ignored; the nearest known key: " + unread.nearest;
    if (!unread.variable.empty()) line += "; from the environment variable " + unread.variable;
    log::Warn(line);
  }
  return read;
}

std::shared_ptr<const Settings> LoadConfig() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) util::FatalStartup(ec.message());
  // The calls below rely on `FatalStartup` not returning: `read` is unwrapped without a further
  // check.
  if (Error err = LoadConfigFrom(dir, util::Config()); err) util::FatalStartup(err.Text());
  Result<Settings> read = ReadLoadedSettings(util::Config());
  if (!read.ok()) util::FatalStartup("LoadConfig: " + read.error().Text());
  // Shared as const, so every holder sees the same values for the life of the process.
  auto settings = std::make_shared<const Settings>(std::move(read).value());
  util::error_util::SetEnvironment(settings->env.env);
  return settings;
}

}  // namespace mallsvc::deps
