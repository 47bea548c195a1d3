/*
 * Checks that an abort error stays without metadata even after WithMeta, and that the fallback
 * body keeps its length.
 */
#include "rpc/error_reply.h"

#include <gtest/gtest.h>

#include "rpc/errors.h"

namespace mallsvc::rpc {
namespace {

TEST(InternalWithCause, NeverCarriesMetadata) {
  Error err = InternalWithCause("Internal service panic", Error::New("x"));
  const auto* re = err.As<RpcError>();
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Code(), "internal");
  EXPECT_EQ(err.Text(), "Internal service panic: x");
  Error same = re->WithMeta("k", "v");
  // WithMeta hands back the same object, so "k" is not stored anywhere.
  EXPECT_EQ(same, err);
  EXPECT_EQ(re->MetaMap(), nullptr);
  EXPECT_EQ(err.Cause().Text(), "x");
}

TEST(ErrorBody, FallbackIsNinetyBytes) { EXPECT_EQ(kUnserializableErrorBody.size(), 90u); }

}  // namespace
}  // namespace mallsvc::rpc
