// Start-up registration of the message contracts.
//
// The generated code of each contract file registers the file's descriptor
// from a static initialiser, which the linker would drop from a static
// library nobody references. `RegisterContracts` references every file, in
// import order, so that they are all linked in and built before serving.
// It also sends the protobuf library's log messages to our logger.
#pragma once

#include "util/error.h"

namespace mallsvc::server::rpc_mall {

// Builds the descriptors of every contract file (shared, price, group
// purchase, limited purchase, commodity, buying view, mall). Error: a file
// is missing from the generated pool (its code was not linked).
Error RegisterContracts();

}  // namespace mallsvc::server::rpc_mall
