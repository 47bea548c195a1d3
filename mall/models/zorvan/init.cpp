#include "mall/models/zorvan/init.h"

#include "mall/models/zorvan/quelm_types.h"
#include "mall/models/zorvan/zv_commodity.h"
#include "mall/models/zorvan/zv_commodity_bundle.h"
#include "mall/models/zorvan/zv_commodity_bundle_config.h"
#include "mall/models/zorvan/zv_commodity_chip.h"
#include "mall/models/zorvan/zv_commodity_combination.h"
#include "mall/models/zorvan/zv_commodity_tag.h"

namespace mallsvc::models::zorvan {

void Init() {
  (void)ErrSyncFail();
  // In the package's table order; the tables between the combinations and
  // the tags join here as they are modelled.
  ZVCommodityModel::Init();
  ZVCommodityBundleModel::Init();
  ZVCommodityBundleConfigModel::Init();
  ZVCommodityChipModel::Init();
  ZVCommodityCombinationModel::Init();
  ZVCommodityTagModel::Init();
}

}  // namespace mallsvc::models::zorvan
