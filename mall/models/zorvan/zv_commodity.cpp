/*
 * Explicitly instantiates the commodity table model, so its member definitions are compiled here.
 */
#include "mall/models/zorvan/zv_commodity.h"

template class mallsvc::orm::table::TableModel<mallsvc::models::zorvan::ZVCommodityTable>;
