// Validation of page requests.
//
//   if (Error err = shared_proto::Check(&request.page(), 20); err) return err;
#pragma once

#include <cstdint>

#include "util/error.h"
#include "util/shared_proto/shared.pb.h"

namespace mallsvc::util::shared_proto {

// Checks that `page` asks for a page from 1 on with a size of 0 or more, and
// that `default_page_size` is positive; a size of 0 becomes the default (no
// upper limit is applied). Error (the request left unchanged), whichever
// condition failed: "RequestPagination: Check: o.Page <= 0 || o.PageSize < 0
// || defaultPageSize <= 0", a plain error carrying the caller's stack.
Error Check(RequestPagination* page, int32_t default_page_size);

}  // namespace mallsvc::util::shared_proto
