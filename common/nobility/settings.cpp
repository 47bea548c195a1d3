#include "common/nobility/settings.h"

namespace mallsvc::common::nobility {

NobilitySettings NobilitySettings::Read(const util::ConfigStore& store) {
  NobilitySettings s;
  s.icon_domain = store.GetString("nobility.icon_domain");
  return s;
}

}  // namespace mallsvc::common::nobility
