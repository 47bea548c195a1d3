// The proto3 JSON form of our contract messages, over protobuf reflection.
//
// Encoding writes one line: members in declaration order under the declared
// field names (or the JSON names on request), every field without presence
// even at its zero value, an absent plain sub-message as null, proto3
// `optional` fields and oneof members only when set, 64-bit integers as
// strings, enums by name (undeclared numbers as numbers), doubles in their
// shortest form ("NaN", "Infinity" and "-Infinity" for the special values) and
// google.protobuf.Timestamp as an RFC 3339 string in UTC (timestamp.h).
//
// Decoding reads the first JSON value of a text (what follows is ignored):
// members match a field by JSON name, then by declared name; unknown members
// are skipped whatever they hold; null leaves a field unset; a field given
// twice, two members of one oneof, an undeclared enum name, a number out of
// range or of the wrong kind, and text that is not UTF-8 are errors. Maps are
// supported. A Timestamp is read from its RFC 3339 string (any offset); other
// well-known types get no special form.
//
//   Result<std::string> json = protojson::Encode(reply);
//   if (Error err = protojson::DecodeFirstValue(body, &request); err) ...
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <string>
#include <string_view>

#include "platform/protojson/json_reader.h"
#include "util/error.h"

namespace mallsvc::platform::protojson {

struct EncodeOptions {
  // Members under the fields' JSON names (lowerCamelCase) instead of the
  // declared names.
  bool use_json_names = false;
  // Leave out fields that hold their default value and absent sub-messages.
  bool skip_defaults = false;
};

// The JSON text of `msg` (a JSON string when `msg` itself is a Timestamp).
// Error: a string field holds text that is not valid UTF-8 (the text names the
// field), or a Timestamp is out of range.
Result<std::string> Encode(const google::protobuf::Message& msg, const EncodeOptions& opts = {});

// Clears `msg` and fills it from the first JSON value of `text`, which must
// be an object (a string when `msg` is a Timestamp); white space before it is skipped and whatever
// follows it is not looked at. Objects and arrays may nest `max_depth` deep. Error: the value is
// missing, not well-formed or does not fit the message (the text says why and where).
Error DecodeFirstValue(std::string_view text, google::protobuf::Message* msg,
                       int max_depth = kDefaultMaxDepth);

// The text form of an enum number: the declared name, or the number in
// decimal digits when the enum declares no value with that number.
std::string EnumText(const google::protobuf::EnumDescriptor& desc, int number);

// Appends `s` as a JSON string: quotes, backslash escapes for the quote, the
// backslash and control characters, and U+FFFD for every byte that is not
// part of well-formed UTF-8, so the result is always valid JSON.
void AppendJsonString(std::string* out, std::string_view s);

// No error when every string field of `msg` (sub-messages included) holds
// valid UTF-8; else an error naming the first field that does not.
Error CheckUtf8(const google::protobuf::Message& msg);

}  // namespace mallsvc::platform::protojson
