#include "mall/deps/init.h"

namespace mallsvc::deps {

void InitPackages() {
  // One call per package, in dependency order (a package after those it uses).
}

}  // namespace mallsvc::deps
