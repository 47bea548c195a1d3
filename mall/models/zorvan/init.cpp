#include "mall/models/zorvan/init.h"

#include "mall/models/zorvan/quelm_types.h"
#include "mall/models/zorvan/zv_commodity_tag.h"

namespace mallsvc::mall::models::zorvan {

void Init() {
  (void)ErrSyncFail();
  ZVCommodityTagModel::Init();
}

}  // namespace mallsvc::mall::models::zorvan
