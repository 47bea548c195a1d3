/*
 * Explicitly instantiates the bundle item table model, so its member definitions are compiled
 * here.
 */
#include "mall/models/zorvan/zv_commodity_bundle_config.h"

template class mallsvc::orm::table::TableModel<
    mallsvc::models::zorvan::ZVCommodityBundleConfigTable>;
