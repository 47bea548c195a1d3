/*
 * Looks up the payment contract and its imports in protobuf's generated pool and publishes the
 * contract's descriptor through one atomic pointer. `RegisterContract` stores that pointer after
 * its checks pass, so `File` returns null until then. `RawDescGzip` and `IndexPath` work from the
 * generated descriptors and need no registration.
 */
#include "common/sdk/payment_sdk/contract.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "common/sdk/payment_sdk/payment_sdk.pb.h"

namespace mallsvc::common::sdk::payment_sdk {
namespace {

std::atomic<const google::protobuf::FileDescriptor*> g_file{nullptr};

std::string Compress(const google::protobuf::FileDescriptor& file) {
  google::protobuf::FileDescriptorProto proto;
  file.CopyTo(&proto);
  std::string out;
  google::protobuf::io::StringOutputStream sink(&out);
  google::protobuf::io::GzipOutputStream::Options opts;
  opts.format = google::protobuf::io::GzipOutputStream::GZIP;
  google::protobuf::io::GzipOutputStream gz(&sink, opts);
  // `Close` flushes the remaining data and writes the gzip trailer, so it has to succeed before
  // `out` is returned.
  if (!proto.SerializeToZeroCopyStream(&gz) || !gz.Close()) {
    throw Panic("gzip of " + file.name() + " failed");
  }
  return out;
}

}  // namespace

Error RegisterContract() {
  if (g_file.load(std::memory_order_acquire) != nullptr) return {};
  // Naming a type links the generated code and builds the file with its imports.
  const google::protobuf::FileDescriptor* file = AccountTypePair::descriptor()->file();
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  for (const char* name : {"google/protobuf/timestamp.proto", "shared.proto"}) {
    if (pool->FindFileByName(name) == nullptr) {
      return Error::New(std::string("contract file ") + name + " is not registered");
    }
  }
  if (pool->FindFileByName(std::string(kFileName)) != file) {
    return Error::New("contract file " + std::string(kFileName) + " is not registered");
  }
  // The release store pairs with the acquire loads. Threads that get here together store the same
  // pointer, so no lock is needed.
  g_file.store(file, std::memory_order_release);
  return {};
}

const google::protobuf::FileDescriptor* File() { return g_file.load(std::memory_order_acquire); }

const std::string& RawDescGzip() {
  static std::once_flag once;
  static std::string gz;
  std::call_once(once, [] { gz = Compress(*AccountTypePair::descriptor()->file()); });
  return gz;
}

std::vector<int> IndexPath(const google::protobuf::Descriptor& type) {
  std::vector<int> path;
  // The walk goes from the type outwards, giving {0, 45} for `FamilyHistoryEntry.User`; the
  // reversal turns it into {45, 0}.
  for (const auto* d = &type; d != nullptr; d = d->containing_type()) path.push_back(d->index());
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<int> IndexPath(const google::protobuf::EnumDescriptor& type) {
  std::vector<int> path;
  if (const auto* parent = type.containing_type()) path = IndexPath(*parent);
  path.push_back(type.index());
  return path;
}

}  // namespace mallsvc::common::sdk::payment_sdk
