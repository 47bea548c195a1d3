// The contract file that an RPC server gives for its service
// (RPCServer::ServiceDescriptor), read back from its gzip-compressed form.
//
//   testenv::ServedFile served = testenv::ReadServedFile(*server);
//   ASSERT_TRUE(served.read);
//   EXPECT_EQ(served.file.service(served.service_index).name(), "Echo");
#pragma once

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "rpc/server.h"

namespace mallsvc::testenv {

struct ServedFile {
  bool read = false;  // the descriptor unzipped and parsed
  int service_index = -1;
  google::protobuf::FileDescriptorProto file;
};

// The file of `server`'s service descriptor and the index of the service in
// it; `read` is false when the descriptor does not read back.
inline ServedFile ReadServedFile(const rpc::RPCServer& server) {
  ServedFile out;
  auto [gz, index] = server.ServiceDescriptor();
  out.service_index = index;
  google::protobuf::io::ArrayInputStream raw(gz.data(), static_cast<int>(gz.size()));
  google::protobuf::io::GzipInputStream in(&raw);
  out.read = out.file.ParseFromZeroCopyStream(&in);
  return out;
}

}  // namespace mallsvc::testenv
