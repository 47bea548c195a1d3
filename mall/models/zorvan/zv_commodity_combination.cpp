/*
 * Explicitly instantiates the table model code for ZVCommodityCombinationTable in this translation
 * unit.
 */
#include "mall/models/zorvan/zv_commodity_combination.h"

template class mallsvc::orm::table::TableModel<
    mallsvc::models::zorvan::ZVCommodityCombinationTable>;
