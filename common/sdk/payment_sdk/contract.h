// Start-up registration of the payment service's contract file and the
// descriptor helpers its types share.
//
// The file imports "google/protobuf/timestamp.proto" and "shared.proto", which
// the generated pool builds first. The generated enumerators of the file
// (`pay`, `change`, `expire`, `return_`, ...) are global names, so only the
// code that uses the messages includes "payment_sdk.pb.h"; this header does
// not.
//
//   if (Error err = payment_sdk::RegisterContract(); err) throw Panic(err);
//   const std::string& gz = payment_sdk::RawDescGzip();
//   std::vector<int> path = payment_sdk::IndexPath(*AccountTypePair::descriptor());  // {72}
#pragma once

#include <google/protobuf/descriptor.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace mallsvc::common::sdk::payment_sdk {

inline constexpr std::string_view kFileName = "payment_sdk.proto";

// Builds the file's descriptor in the generated pool (after the files it
// imports) and keeps it for `File`. Calling it again changes nothing. Error:
// the file or one of its imports is missing from the pool.
Error RegisterContract();

// The registered file, or null before `RegisterContract` succeeded.
const google::protobuf::FileDescriptor* File();

// The file's serialized descriptor as one gzip stream. Compressed on the
// first call (concurrent first callers wait for that one compression); every
// call returns the same bytes. Panic: the compression failed (out of memory).
const std::string& RawDescGzip();

// The position of a message or enum among its file's declarations: the
// top-level index, then the index within each enclosing message
// (`AccountTypePair` {72}, `FamilyHistoryEntry.User` {45, 0},
// `AppFamilyHistoryGetRequest.Type` {62, 0}).
std::vector<int> IndexPath(const google::protobuf::Descriptor& type);
std::vector<int> IndexPath(const google::protobuf::EnumDescriptor& type);

}  // namespace mallsvc::common::sdk::payment_sdk
