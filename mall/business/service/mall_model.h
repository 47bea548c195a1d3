// Catalogue reads shared by the mall's services, and the base addresses of
// images.
//
// Registered empty under its key; the object graph sets its links before
// serving starts.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "util/mysql_util/pool.h"
#include "util/obj_graph/object.h"

namespace mallsvc::business::service {

struct MallModel {
  static constexpr std::string_view kName = "MallModel";

  util::mysql_util::Pool* DBReadOnlyZorvan = nullptr;

  static constexpr std::tuple kDeps{
      util::obj_graph::Inject("DBReadOnlyZorvan", &MallModel::DBReadOnlyZorvan)};

  // The base address put in front of image paths: `image.image_proxy_domain`
  // when `image_style` is not empty, else `image.image_domain`. Reads the
  // configuration at every call; never fails.
  std::string GetBaseUrl(std::string_view image_style) const;
};

}  // namespace mallsvc::business::service
