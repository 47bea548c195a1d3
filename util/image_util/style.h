// Image styles: a short text that the image store applies when it follows the
// address after "!" ("<address>!head100"). The empty text means no style.
#pragma once

#include <string_view>

namespace mallsvc::util::image_util {

using Style = std::string_view;

// Small square avatars.
inline constexpr Style kHead100 = "head100";

}  // namespace mallsvc::util::image_util
