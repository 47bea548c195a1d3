/*
 * Explicitly instantiates the table model code for ZVCommodityTagTable in this translation unit.
 */
#include "mall/models/zorvan/zv_commodity_tag.h"

template class mallsvc::orm::table::TableModel<mallsvc::models::zorvan::ZVCommodityTagTable>;
