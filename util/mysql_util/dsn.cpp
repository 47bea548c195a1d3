// Parser of MySQL data source names.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/mysql_util/pool.h"
#include "util/strings/ascii.h"
#include "util/strings/percent.h"

namespace mallsvc::util::mysql_util {
namespace {

// Callers pass fixed text or the name of a recognised parameter, never another piece of the DSN,
// which keeps the password out of the error.
Error Invalid(std::string_view what) { return Error::New("invalid DSN: " + std::string(what)); }

// Decodes %XX escapes into `out`; false on a bad escape.
bool Unescape(std::string_view in, strings::Plus plus, std::string& out) {
  // The decoder signals success with npos, so any other result means a bad escape.
  return strings::PercentDecodeTo(in, plus, &out) == std::string_view::npos;
}

bool ParseBool(std::string_view v, bool& out) {
  // Only these exact spellings count; "tRUE" or an empty value is refused and leaves `out`
  // untouched.
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") {
    out = true;
    return true;
  }
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
    out = false;
    return true;
  }
  return false;
}

// A non-negative duration such as "5s", "1.5s", "250ms" or "1m30s" ("0" alone is zero).
bool ParseDuration(std::string_view v, std::chrono::milliseconds& out) {
  // A bare "0" has no unit, so the loop below would refuse it; it is the one number accepted
  // alone.
  if (v == "0") {
    out = std::chrono::milliseconds(0);
    return true;
  }
  // Without this check an empty value would skip the loop and pass as zero.
  if (v.empty()) return false;
  double total_ms = 0;
  size_t i = 0;
  while (i < v.size()) {
    size_t start = i;
    double whole = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') whole = whole * 10 + (v[i++] - '0');
    double frac = 0, scale = 1;
    // Digits on either side of the dot are enough: ".5s" and "5.s" pass, while "s", ".s" and "-1s"
    // fail for want of a leading number.
    bool had_digits = i > start;
    if (i < v.size() && v[i] == '.') {
      ++i;
      while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
        scale /= 10;
        frac += (v[i++] - '0') * scale;
        had_digits = true;
      }
    }
    if (!had_digits) return false;
    // The unit runs up to the next digit or dot, so "1m30s" is read as 1 with "m", then 30 with
    // "s".
    size_t unit_start = i;
    while (i < v.size() && !(v[i] >= '0' && v[i] <= '9') && v[i] != '.') ++i;
    std::string_view unit = v.substr(unit_start, i - unit_start);
    double ms_per_unit;
    if (unit == "ns") {
      ms_per_unit = 1e-6;
    } else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") {
      ms_per_unit = 1e-3;
    } else if (unit == "ms") {
      ms_per_unit = 1;
    } else if (unit == "s") {
      ms_per_unit = 1e3;
    } else if (unit == "m") {
      ms_per_unit = 60e3;
    } else if (unit == "h") {
      ms_per_unit = 3600e3;
    } else {
      return false;
    }
    // Parts add up in milliseconds: "1m30s" gives 60000 + 30000 = 90000.
    total_ms += (whole + frac) * ms_per_unit;
  }
  // The cap keeps the cast below within int64_t, even when a long run of digits has grown to
  // infinity.
  if (total_ms > 1e12) return false;
  // Rounds a fraction up: "1us" is 0.001 ms and becomes 1, while "250ms" stays 250. Truncating
  // would turn it into 0, which SetClientOptions treats as no time-out to set.
  out = std::chrono::milliseconds(static_cast<int64_t>(total_ms + 0.999999));
  return true;
}

// PoolImpl::Connect pastes the charset and collation unquoted into a SET NAMES statement, so
// anything beyond ASCII letters, digits and underscore must be refused here.
bool IsIdentifier(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool ParsePort(std::string_view v, unsigned int& out) {
  // Five digits at most keep `p` at or below 99999, so the sum cannot overflow before the range
  // check.
  if (v.empty() || v.size() > 5) return false;
  unsigned int p = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    p = p * 10 + static_cast<unsigned int>(c - '0');
  }
  if (p == 0 || p > 65535) return false;
  out = p;
  return true;
}

// Overwrites only what the address spells out; the host set by ParseDsn and the default port of
// Dsn stay otherwise.
Error ParseTcpAddress(std::string_view addr, Dsn& d) {
  if (addr.empty()) return Error();
  std::string_view host = addr;
  std::string_view port;
  if (addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos) return Invalid("bad address");
    // Colons inside the brackets belong to the host; only one directly after the closing bracket
    // starts a port.
    host = addr.substr(1, close - 1);
    std::string_view rest = addr.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Invalid("bad address");
      port = rest.substr(1);
      if (port.empty()) return Invalid("bad port");
    }
  } else if (size_t colon = addr.rfind(':');
             colon != std::string_view::npos && addr.find(':') == colon) {
    // Reached only when the address has exactly one colon. With several and no brackets, the whole
    // text is taken as the host.
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
    if (port.empty()) return Invalid("bad port");
  }
  // An address such as ":3309" names no host and keeps the one already in `d`.
  if (!host.empty()) d.host = std::string(host);
  if (!port.empty() && !ParsePort(port, d.port)) return Invalid("bad port");
  return Error();
}

// An unrecognised key is not an error: ParseParams still records it in `params`, and OpenPool
// decides whether to warn about it.
Error ApplyParam(const std::string& key, const std::string& value, Dsn& d) {
  auto bad = [&] { return Invalid("invalid value for parameter " + key); };
  if (key == "charset") {
    // Of a list such as "latin1,utf8" only the first name is used; without a comma, npos keeps the
    // whole value.
    std::string first = value.substr(0, value.find(','));
    if (!IsIdentifier(first)) return bad();
    d.charset = first;
  } else if (key == "collation") {
    if (!IsIdentifier(value)) return bad();
    d.collation = value;
  } else if (key == "timeout") {
    if (!ParseDuration(value, d.connect_timeout)) return bad();
  } else if (key == "readTimeout") {
    if (!ParseDuration(value, d.read_timeout)) return bad();
  } else if (key == "writeTimeout") {
    if (!ParseDuration(value, d.write_timeout)) return bad();
  } else if (key == "parseTime") {
    if (!ParseBool(value, d.parse_time)) return bad();
  } else if (key == "clientFoundRows") {
    if (!ParseBool(value, d.client_found_rows)) return bad();
  }
  return Error();
}

Error ParseParams(std::string_view query, Dsn& d) {
  for (std::string_view pair : strings::Split(query, '&')) {
    // Empty pieces are skipped, so a name ending in a bare "?" is valid.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return Invalid("parameter without a value");
    std::string key, value;
    // Decoding comes after the split at "&" and the first "=", so an escaped %26 or %3D in a value
    // stays data.
    if (!Unescape(pair.substr(0, eq), strings::Plus::kBlank, key) ||
        !Unescape(pair.substr(eq + 1), strings::Plus::kBlank, value)) {
      return Invalid("bad escape in parameters");
    }
    // Pairs are applied in order, and a repeated key overwrites both its field and its map entry.
    if (Error err = ApplyParam(key, value, d); err) return err;
    d.params[key] = value;
  }
  return Error();
}

}  // namespace

Result<Dsn> ParseDsn(std::string_view dsn) {
  Dsn d;
  // The database name follows the last slash; a slash inside a parameter
  // value must be escaped as %2F.
  size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) return Invalid("missing the slash before the database name");
  std::string_view head = dsn.substr(0, slash);
  std::string_view tail = dsn.substr(slash + 1);

  // [user[:password]@] ends at the last '@' so that a password may hold one.
  std::string_view where = head;
  if (size_t at = head.rfind('@'); at != std::string_view::npos) {
    std::string_view cred = head.substr(0, at);
    where = head.substr(at + 1);
    // The first colon ends the user, so a password may contain more of them. Neither part is
    // percent-decoded.
    size_t colon = cred.find(':');
    d.user = std::string(cred.substr(0, colon));
    if (colon != std::string_view::npos) d.password = std::string(cred.substr(colon + 1));
  }

  // net[(addr)]
  std::string_view addr;
  if (size_t open = where.find('('); open != std::string_view::npos) {
    if (where.back() != ')')
      return Invalid("network address not terminated (missing closing brace)");
    d.net = std::string(where.substr(0, open));
    // Drops both parentheses: for "tcp(h:1)" the size is 8 and `open` is 3, leaving 3 characters,
    // "h:1". The check for a final ")" guarantees that the length is not negative.
    addr = where.substr(open + 1, where.size() - open - 2);
  } else {
    d.net = std::string(where);
  }
  // Folding these spellings into "tcp" leaves later code just two network types to tell apart.
  if (d.net.empty() || d.net == "tcp4" || d.net == "tcp6") d.net = "tcp";
  if (d.net == "tcp") {
    // Must precede ParseTcpAddress, which replaces the host only if the address names one.
    d.host = "127.0.0.1";
    if (Error err = ParseTcpAddress(addr, d); err) return err;
  } else if (d.net == "unix") {
    d.socket = addr.empty() ? "/tmp/mysql.sock" : std::string(addr);
  } else {
    return Invalid("unknown network type");
  }

  // dbname[?params]
  size_t question = tail.find('?');
  // Without a question mark, npos makes this the whole tail. An empty database name is accepted.
  if (!Unescape(tail.substr(0, question), strings::Plus::kKeep, d.db))
    return Invalid("bad escape in database name");
  if (question != std::string_view::npos) {
    if (Error err = ParseParams(tail.substr(question + 1), d); err) return err;
  }
  return d;
}

}  // namespace mallsvc::util::mysql_util
