/*
 * Copies the one key of the nobility section into a plain struct.
 */
#include "common/nobility/settings.h"

namespace mallsvc::common::nobility {

NobilitySettings NobilitySettings::Read(util::SettingsReader& in) {
  NobilitySettings s;
  s.icon_domain = in.Text("nobility.icon_domain");
  return s;
}

}  // namespace mallsvc::common::nobility
