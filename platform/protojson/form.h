// URL-encoded form values ("a=1&b=x+y") and their mapping onto messages.
//
// A form key names the field whose JSON name equals it without regard to
// letter case; keys that name no field are ignored. Pairs are applied in
// order, so for a key given several times the last value counts. Number and
// enum fields take signed decimal text within the field's range (enums by
// number, not by name); bool fields take 1, t, T, TRUE, true, True or the
// matching false forms; string fields take UTF-8 text. An empty value resets a
// singular field to its zero value and adds nothing to a list. A key that
// names a message field is an error.
//
//   FormValues values;
//   if (Error err = ParseFormPairs(body, &values); err) ...
//   if (Error err = DecodeForm(values, &request); err) ...
#pragma once

#include <google/protobuf/message.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace mallsvc::platform::protojson {

// Decoded key/value pairs in the order they were given.
using FormValues = std::vector<std::pair<std::string, std::string>>;

// Appends the pairs of `text`, split at "&", each at its first "=" (a pair
// without "=" has an empty value; empty pairs are skipped), with "+" read as
// a blank and %XX escapes decoded. Error: a "%" not followed by two hex
// digits, as `invalid URL escape "%zz"`.
Error ParseFormPairs(std::string_view text, FormValues* out);

// Clears `msg` and fills it from `values` as the header comment says. Error:
// a value that does not fit its field (the text names key and field).
Error DecodeForm(const FormValues& values, google::protobuf::Message* msg);

}  // namespace mallsvc::platform::protojson
