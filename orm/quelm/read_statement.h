// Whether a statement only reads: the one rule that both the driver's retry of
// a statement on a fresh connection and the per-call memo of answers go by.
//
// A statement is a read when its first word is SELECT, after white space,
// "--" comment lines, /* */ comments and opening parentheses:
//
//   IsReadStatement("-- tags\n(SELECT id FROM t) UNION (SELECT id FROM u)")  // true
//   IsReadStatement("/*! UPDATE t SET a = 1 */")                             // false
//
// Comments that the server runs as code (/*! ... */, /*M! ... */) are not
// skipped. Anything else (WITH, SHOW, a write) is not a read.
#pragma once

#include <string_view>

namespace mallsvc::orm::quelm {

// True when `sql` is a read (see above): running it again changes nothing.
// Never fails.
bool IsReadStatement(std::string_view sql);

}  // namespace mallsvc::orm::quelm
