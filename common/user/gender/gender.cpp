/*
 * Serves gender lookups in both directions from two maps, each built on first use and kept until
 * exit.
 */
#include "common/user/gender/gender.h"

namespace mallsvc::common::user::gender {

// style: contract name
const std::map<GenderI, Gender>& genderMap() {
  static const std::map<GenderI, Gender> m{{1, "male"}, {2, "female"}, {3, "all"}};
  return m;
}

// style: contract name
const std::map<Gender, GenderI>& genderIMap() {
  // Derived from genderMap(), so a new code is added there alone.
  static const std::map<Gender, GenderI> m = [] {
    std::map<Gender, GenderI> out;
    for (const auto& [code, text] : genderMap()) out.emplace(text, code);
    return out;
  }();
  return m;
}

}  // namespace mallsvc::common::user::gender
