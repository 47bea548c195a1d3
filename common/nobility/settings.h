// The `nobility` section of the configuration: where the badge images of the
// ranks live (GetNobilityIcon), read once at start-up.
#pragma once

#include <string>

#include "util/settings_reader.h"

namespace mallsvc::common::nobility {

struct NobilitySettings {
  std::string icon_domain;  // nobility.icon_domain: scheme and host of the badge images

  // The section's keys from `in` (environment overrides applied), texts:
  // missing = "".
  static NobilitySettings Read(util::SettingsReader& in);
};

}  // namespace mallsvc::common::nobility
