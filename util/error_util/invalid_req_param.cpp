#include "util/error_util/invalid_req_param.h"

#include <string>

#include "rpc/errors.h"
#include "util/error_util/dev_meta.h"
#include "util/log.h"

namespace mallsvc::util::error_util::internal {
namespace {

// Length of the Unicode white space character that ends `s` / starts `s`, or 0.
size_t SpaceLength(std::string_view s, bool at_end) {
  static constexpr std::string_view kMultiByte[] = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
      "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
      "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  if (s.empty()) return 0;
  char c = at_end ? s.back() : s.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view sp : kMultiByte) {
    if (at_end ? s.ends_with(sp) : s.starts_with(sp)) return sp.size();
  }
  return 0;
}

// `s` without Unicode white space at either end.
std::string_view TrimSpace(std::string_view s) {
  while (size_t n = SpaceLength(s, false)) s.remove_prefix(n);
  while (size_t n = SpaceLength(s, true)) s.remove_suffix(n);
  return s;
}

}  // namespace

Error InvalidParamWithExtra(Where field, std::string_view reason,
                            const boost::json::array& params) {
  std::string joined = std::string(field.text) + " " + std::string(reason);
  Error err = rpc::WithMeta(rpc::NewError(rpc::kInvalidArgument, std::string(TrimSpace(joined))),
                            "argument", std::string(field.text));
  std::string site = CallSite(field.loc);
  std::string record;
  LogErrorContext(record, err, params);
  log::Err("InvalidParam at:", site, "; context: ", record);
  return AddDevMeta(err, site, record);
}

}  // namespace mallsvc::util::error_util::internal
