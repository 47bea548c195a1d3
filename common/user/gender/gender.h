// Gender codes of users and their texts.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace mallsvc::common::user::gender {

// A gender code: 1 male, 2 female, 3 all.
using GenderI = uint8_t;
// The text of a gender code ("male", "female", "all").
using Gender = std::string;

// Code -> text.
// style: contract name
const std::map<GenderI, Gender>& genderMap();
// Text -> code.
// style: contract name
const std::map<Gender, GenderI>& genderIMap();

}  // namespace mallsvc::common::user::gender
