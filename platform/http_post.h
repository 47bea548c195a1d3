// Records as URL-encoded forms, for posting them to other services.
//
// A record lists its form fields once, as (key, member) pairs in a static
// `kSchema` tuple. `kSchemaEncoder` turns a record into form values, one value
// per field under its key, in the order of `kSchema`; each value is the
// field's text as util::gconv::String gives it (integers in decimal, floating
// numbers in the shortest plain decimal, "true"/"false", texts as they are,
// an empty optional as ""). `EncodeForm` writes values as a form body, and
// `PostForm` posts a record with an HTTP client.
//
//   struct Refund {
//     int64_t uid = 0;
//     std::string order_id;
//     static constexpr std::tuple kSchema{platform::FormField("uid", &Refund::uid),
//                                         platform::FormField("orderId", &Refund::order_id)};
//   };
//   platform::httpd::FormValues v = platform::schemaEncoder.Encode(refund);  //
//   {{"uid","7"},{"orderId","a b"}} platform::EncodeForm(v) // "orderId=a+b&uid=7"
//   Result<util::http_util::HttpResponse> r =
//   platform::PostForm(util::http_util::SharedHTTPClient(), url, refund);
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/httpd/request.h"
#include "util/gconv/gconv.h"
#include "util/http_util/http_util.h"

namespace mallsvc::platform {

// One form field of record R: its key and the member that holds its value.
template <typename R, typename M>
struct FormFieldOf {
  std::string_view key;
  M R::*member;
};

// A `kSchema` entry: `FormField("orderId", &Refund::order_id)`.
template <typename R, typename M>
constexpr FormFieldOf<R, M> FormField(std::string_view key, M R::*member) {
  return {key, member};
}

// Records that declare `static constexpr std::tuple kSchema{FormField(...), ...}`.
template <typename R>
concept FormRecord = requires {
  std::tuple_size<std::remove_cvref_t<decltype(R::kSchema)>>::value;
};

// Turns records into form values; stateless.
class SchemaEncoder {
 public:
  // The values of `record`: one pair per `kSchema` entry, in that order.
  template <FormRecord R>
  httpd::FormValues Encode(const R& record) const {
    httpd::FormValues out;
    out.reserve(std::tuple_size_v<std::remove_cvref_t<decltype(R::kSchema)>>);
    std::apply(
        [&](const auto&... field) {
          (out.emplace_back(std::string(field.key), util::gconv::String(record.*field.member)),
           ...);
        },
        R::kSchema);
    return out;
  }
};

// The one encoder of the process.
inline constexpr SchemaEncoder kSchemaEncoder{};

// `values` as a form body: the pairs sorted by key (pairs with the same key
// keep their order), each written key=value with both escaped as URL query
// components, joined by "&". No values give "".
std::string EncodeForm(httpd::FormValues values);

// A POST of `record`'s form to `url`, with the Content-Type of forms.
template <FormRecord R>
util::http_util::HttpRequest FormPostRequest(std::string url, const R& record) {
  util::http_util::HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = EncodeForm(kSchemaEncoder.Encode(record));
  return req;
}

// Posts `record`'s form to `url` with `client` and gives the reply (any HTTP
// status), or the client's error for a request that could not be made.
template <FormRecord R>
Result<util::http_util::HttpResponse> PostForm(const util::http_util::HttpClient& client,
                                               std::string url, const R& record) {
  return client.Do(FormPostRequest(std::move(url), record));
}

}  // namespace mallsvc::platform
