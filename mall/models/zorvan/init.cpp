/*
 * Starts the package by handing initialisation to its table list.
 */
#include "mall/models/zorvan/init.h"

#include "mall/models/zorvan/tables.h"

namespace mallsvc::models::zorvan {

void Init() { Tables::Init(); }

}  // namespace mallsvc::models::zorvan
