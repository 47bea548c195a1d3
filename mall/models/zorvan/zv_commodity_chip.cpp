/*
 * Explicitly instantiates the chip table model, so its member definitions are compiled here.
 */
#include "mall/models/zorvan/zv_commodity_chip.h"

template class mallsvc::orm::table::TableModel<mallsvc::models::zorvan::ZVCommodityChipTable>;
