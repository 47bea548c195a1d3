/*
 * Explicitly instantiates the bundle offer table model, so its member definitions are compiled
 * here.
 */
#include "mall/models/zorvan/zv_commodity_bundle.h"

template class mallsvc::orm::table::TableModel<mallsvc::models::zorvan::ZVCommodityBundleTable>;
