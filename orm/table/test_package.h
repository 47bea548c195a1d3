// A model package for the template's own tests (prefix "test: ").
#pragma once

#include "orm/table/package.h"

namespace mallsvc::orm::table::testing {

struct TestPackage final : ModelPackage<TestPackage, "test"> {};

}  // namespace mallsvc::orm::table::testing
