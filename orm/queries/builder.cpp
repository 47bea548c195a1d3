/*
 * Turns a Query into SQL text and the list of values that goes with it. BuildQuery returns a
 * statement stored in the query if there is one, and otherwise writes a SELECT, UPDATE or DELETE.
 * The Write helpers append to one text and one argument vector in clause order, and the vector's
 * size gives the next placeholder number, so a clause is converted before its own values are
 * appended. SELECT texts are also kept per thread by shape; on a hit, SelectArgs collects the
 * values alone, in the order BuildSelect would have added them.
 */
#include "orm/queries/builder.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "orm/queries/identifiers.h"
#include "orm/queries/text_memo.h"
#include "util/strings/ascii.h"

namespace mallsvc::orm::queries {
namespace {

// The greedy first group puts the split at the last IN that has a suitable character on each side.
// The IN inside FIND_IN_SET has underscores around it and is passed over. Letter case is ignored,
// so "x in ?" gives "x " and " ?".
const RE2& InPattern() {
  static const RE2 kRe(R"re(^(?i)(.*[\s|\)|\?])IN([\s|\(|\?].*)$)re");
  return kRe;
}

// InPattern would match "a NOT IN ?" too, but with "a NOT " on the left, so the kind of the where
// item has to choose the pattern.
const RE2& NotInPattern() {
  static const RE2 kRe(R"re(^(?i)(.*[\s|\)|\?])NOT\s+IN([\s|\(|\?].*)$)re");
  return kRe;
}

// A condition "<left> IN <right>" (or NOT IN) split at its last IN keyword.
struct InParts {
  bool matched = false;
  std::string left, right;
};

const InParts& SplitIn(const std::string& clause, bool in) {
  // One clause text splits differently under the two patterns, so each has its own memo.
  static thread_local TextMemo<InParts> memo_in, memo_not_in;
  return (in ? memo_in : memo_not_in).Get(clause, [in](std::string_view text) {
    InParts p;
    p.matched = RE2::FullMatch(re2::StringPiece(text.data(), text.size()),
                               in ? InPattern() : NotInPattern(), &p.left, &p.right);
    return p;
  });
}

// Letter case has to match exactly. The optional closing quote lets both deleted_at and
// `t`.`deleted_at` be found.
const RE2& SoftDeletePattern() {
  static const RE2 kRe(R"re(deleted_at["'`]? is null)re");
  return kRe;
}

const drivers::Dialect& DialectOf(const Query& q) {
  static const drivers::Dialect kNone{};
  return q.dialect ? *q.dialect : kNone;
}

template <typename List>
std::string JoinList(const List& items, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& it : items) {
    if (!first) out.append(sep);
    out.append(it);
    first = false;
  }
  return out;
}

void AppendArgs(std::vector<Value>* out, const std::vector<Value>& args) {
  out->insert(out->end(), args.begin(), args.end());
}

// "\?" pairs become "?".
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '?') {
      out += '?';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

void WriteComment(std::string* buf, const Query& q) {
  if (q.comment.empty()) return;
  // An SQL line comment ends at the line break, so each line needs its own marker. With only one,
  // the "two" of "one\ntwo" would be read as SQL.
  for (std::string_view line : util::strings::Split(q.comment, '\n')) {
    buf->append("-- ");
    buf->append(line);
    buf->push_back('\n');
  }
}

void WriteCtes(std::string* buf, std::vector<Value>* args, const Query& q) {
  if (q.withs.empty()) return;
  const bool numbered = DialectOf(q).UseIndexPlaceholders;
  buf->append("WITH");
  for (size_t i = 0; i < q.withs.size(); ++i) {
    buf->push_back(' ');
    if (numbered) {
      // args holds the values of the text written so far, so its size plus one is the next free
      // number. Appending this clause's values before the conversion would start its numbers too
      // high.
      buf->append(
          ConvertQuestionMarks(q.withs[i].clause, static_cast<int>(args->size()) + 1).first);
    } else {
      buf->append(q.withs[i].clause);
    }
    AppendArgs(args, q.withs[i].args);
    if (i + 1 < q.withs.size()) buf->push_back(',');
  }
  buf->push_back(' ');
}

// (alias, name, ok) of a FROM item of several tokens.
struct FromParts {
  std::string alias;
  std::string name;
  bool ok = false;
};

std::string TrimQuotes(std::string_view s) { return std::string(util::strings::Trim(s, "\"")); }

// Reads at most three tokens, enough for a name, "as" and an alias. "t1 as a" gives t1 and a, "t2
// b" gives t2 and b, and "t3 on" gives t3 alone because "on" ends the search. A first token that
// is no plain identifier leaves ok false.
FromParts ParseFromClause(const std::vector<std::string_view>& toks) {
  FromParts p;
  bool saw_ident = false;
  size_t n = std::min<size_t>(toks.size(), 3);
  for (size_t i = 0; i < n; ++i) {
    std::string_view tok = toks[i];
    if (saw_ident && util::strings::EqualsIgnoreCase(tok, "as")) continue;
    if (saw_ident && util::strings::EqualsIgnoreCase(tok, "on")) break;
    if (!IsPlainIdentifier(tok)) break;
    if (saw_ident) {
      p.alias = TrimQuotes(tok);
      break;
    }
    p.name = TrimQuotes(tok);
    saw_ident = true;
    p.ok = true;
  }
  return p;
}

std::vector<std::string> WriteStars(const Query& q) {
  const drivers::Dialect& d = DialectOf(q);
  std::vector<std::string> cols;
  for (const std::string& f : q.from) {
    std::vector<std::string_view> toks = util::strings::Split(f, ' ');
    if (toks.size() == 1) {
      cols.push_back(QuoteIdentifier(d.LQ, d.RQ, f) + ".*");
      continue;
    }
    FromParts p = ParseFromClause(toks);
    if (!p.ok) return {};
    const std::string& name = p.alias.empty() ? p.name : p.alias;
    cols.push_back(QuoteIdentifier(d.LQ, d.RQ, name) + ".*");
  }
  return cols;
}

std::vector<std::string> WriteAsStatements(const Query& q) {
  const drivers::Dialect& d = DialectOf(q);
  std::vector<std::string> cols;
  cols.reserve(q.select_cols.size());
  for (const std::string& col : q.select_cols) {
    if (!IsPlainIdentifier(col)) {
      cols.push_back(col);
      continue;
    }
    std::vector<std::string_view> toks = util::strings::Split(col, '.');
    if (toks.size() == 1) {
      cols.push_back(QuoteIdentifier(d.LQ, d.RQ, col));
      continue;
    }
    std::vector<std::string> trimmed;
    for (std::string_view t : toks) trimmed.push_back(TrimQuotes(t));
    // The dotted name becomes the label of the result column, as in `a`.`id` as "a.id". Without
    // it, the id columns of two joined tables would come back under the same name.
    cols.push_back(QuoteIdentifier(d.LQ, d.RQ, col) + " as \"" + JoinList(trimmed, ".") + "\"");
  }
  return cols;
}

// HAVING and ORDER BY items: clauses joined by `sep`, numbered when asked.
void WriteArgClauses(std::string* buf, std::vector<Value>* args, const Query& q,
                     const std::vector<ArgClause>& items, std::string_view sep) {
  const bool numbered = DialectOf(q).UseIndexPlaceholders;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) buf->append(sep);
    if (numbered) {
      buf->append(ConvertQuestionMarks(items[i].clause, static_cast<int>(args->size()) + 1).first);
    } else {
      buf->append(items[i].clause);
    }
    AppendArgs(args, items[i].args);
  }
}

void WriteModifiers(std::string* buf, std::vector<Value>* args, const Query& q) {
  const drivers::Dialect& d = DialectOf(q);
  if (!q.group_by.empty()) {
    buf->append(" GROUP BY ");
    buf->append(JoinList(q.group_by, ", "));
  }
  if (!q.having.empty()) {
    buf->append(" HAVING ");
    WriteArgClauses(buf, args, q, q.having, " AND ");
  }
  if (!q.order_by.empty()) {
    buf->append(" ORDER BY ");
    WriteArgClauses(buf, args, q, q.order_by, ", ");
  }
  if (!d.UseTopClause) {
    // The limit is optional, so a limit of 0 is written, while an offset of 0 counts as none.
    if (q.limit) buf->append(fmt::format(" LIMIT {}", *q.limit));
    if (q.offset != 0) buf->append(fmt::format(" OFFSET {}", q.offset));
  } else if (q.offset != 0) {
    // SQL Server accepts OFFSET and FETCH only after an ORDER BY, so a query without one gets a
    // constant that asks for no particular order.
    if (q.order_by.empty()) buf->append(" ORDER BY (SELECT NULL)");
    buf->append(fmt::format(" OFFSET {} ROWS", q.offset));
    if (q.limit) buf->append(fmt::format(" FETCH NEXT {} ROWS ONLY", *q.limit));
  }
  if (!q.forlock.empty()) {
    buf->append(" FOR ");
    buf->append(q.forlock);
  }
}

void WriteWhere(std::string* buf, std::vector<Value>* args, const Query& q) {
  auto [text, values] = WhereClause(q, static_cast<int>(args->size()) + 1);
  buf->append(text);
  args->insert(args->end(), std::make_move_iterator(values.begin()),
               std::make_move_iterator(values.end()));
}

// Values enter args in the order of the text: WITH, joins, where, having, order by. KeyOf and
// SelectArgs follow the same fields for stored texts, so a change to what is read here, or to the
// order, has to be made there as well.
void BuildSelect(std::string* buf, std::vector<Value>* args, const Query& q) {
  const drivers::Dialect& d = DialectOf(q);
  WriteComment(buf, q);
  WriteCtes(buf, args, q);
  buf->append("SELECT ");
  // TOP cannot skip rows, so with an offset the limit is left to WriteModifiers, which writes it
  // as FETCH NEXT.
  if (d.UseTopClause && q.limit && q.offset == 0) buf->append(fmt::format(" TOP ({}) ", *q.limit));
  if (q.count) buf->append("COUNT(");
  const bool has_joins = !q.joins.empty();
  const bool has_select = !q.select_cols.empty();
  if (!q.distinct.empty()) {
    buf->append("DISTINCT ");
    if (q.count) buf->push_back('(');
    buf->append(q.distinct);
    if (q.count) buf->push_back(')');
  } else if (has_joins && has_select && !q.count) {
    buf->append(JoinList(WriteAsStatements(q), ", "));
  } else if (has_select) {
    // A count over joins comes here as well, because an "as" label is not allowed inside
    // COUNT(...).
    buf->append(JoinList(QuoteIdentifiers(d.LQ, d.RQ, q.select_cols), ", "));
  } else if (!has_joins || q.count) {
    buf->push_back('*');
  } else {
    buf->append(JoinList(WriteStars(q), ", "));
  }
  if (q.count) buf->push_back(')');
  buf->append(" FROM ");
  buf->append(JoinList(QuoteIdentifiers(d.LQ, d.RQ, q.from), ", "));
  for (const Join& j : q.joins) {
    switch (j.kind) {
      case JoinKind::kInner:
        buf->append(" INNER JOIN ");
        break;
      case JoinKind::kOuterLeft:
        buf->append(" LEFT JOIN ");
        break;
      case JoinKind::kOuterRight:
        buf->append(" RIGHT JOIN ");
        break;
      case JoinKind::kOuterFull:
        buf->append(" FULL JOIN ");
        break;
      default:
        throw Panic(fmt::format("Unsupported join of kind {}", static_cast<int>(j.kind)));
    }
    if (d.UseIndexPlaceholders) {
      buf->append(ConvertQuestionMarks(j.clause, static_cast<int>(args->size()) + 1).first);
    } else {
      buf->append(j.clause);
    }
    AppendArgs(args, j.args);
  }
  WriteWhere(buf, args, q);
  WriteModifiers(buf, args, q);
  buf->push_back(';');
}

void BuildUpdate(std::string* buf, std::vector<Value>* args, const Query& q) {
  const drivers::Dialect& d = DialectOf(q);
  WriteComment(buf, q);
  WriteCtes(buf, args, q);
  buf->append("UPDATE ");
  buf->append(JoinList(QuoteIdentifiers(d.LQ, d.RQ, q.from), ", "));
  // std::map iterates in ascending byte order of the column names.
  std::vector<std::string> sets;
  sets.reserve(q.update.size());
  for (const auto& [col, value] : q.update) {
    // Pushed first, so args->size() is already this value's own number: $1 for the first column
    // when there are no WITH values. The where values then follow the SET values, in args as in
    // the text.
    args->push_back(value);
    std::string ph = d.UseIndexPlaceholders ? fmt::format("${}", args->size()) : "?";
    sets.push_back(QuoteIdentifier(d.LQ, d.RQ, col) + " = " + ph);
  }
  buf->append(" SET ");
  buf->append(JoinList(sets, ", "));
  WriteWhere(buf, args, q);
  WriteModifiers(buf, args, q);
  buf->push_back(';');
}

void BuildDelete(std::string* buf, std::vector<Value>* args, const Query& q) {
  const drivers::Dialect& d = DialectOf(q);
  WriteComment(buf, q);
  WriteCtes(buf, args, q);
  buf->append("DELETE FROM ");
  buf->append(JoinList(QuoteIdentifiers(d.LQ, d.RQ, q.from), ", "));
  WriteWhere(buf, args, q);
  WriteModifiers(buf, args, q);
  buf->push_back(';');
}

// The statement texts of SELECTs this thread built, by shape: a statement
// depends on the query's clauses, dialect, limit and offset and on how many
// values each clause holds, never on the values themselves. Repeated shapes
// (the service runs few) skip quoting, IN expansion and the text memos. At
// most `kMaxShapes` texts are kept; the cache starts afresh past that.
class SelectShapes {
 public:
  static constexpr size_t kMaxShapes = 512;

  // The key of `q`'s shape, in a buffer reused by the next call.
  const std::string& KeyOf(const Query& q) {
    // Two queries may share a key only if BuildSelect writes the same text for both. A field that
    // BuildSelect starts to read has to be added here, or one query would be sent with the text of
    // another.
    key_.clear();
    const drivers::Dialect& d = DialectOf(q);
    // The dialect enters by content, not by address, so a Dialect object changed in place leads to
    // a new key.
    AddNumber(d.LQ);
    AddNumber(d.RQ);
    // The 8 tells a missing limit from a limit of 0, since both add a plain 0 on the next line.
    AddNumber((d.UseIndexPlaceholders ? 1 : 0) | (d.UseTopClause ? 2 : 0) | (q.count ? 4 : 0) |
              (q.limit ? 8 : 0));
    AddNumber(static_cast<uint64_t>(q.limit.value_or(0)));
    AddNumber(static_cast<uint64_t>(q.offset));
    AddText(q.comment);
    AddText(q.distinct);
    AddText(q.forlock);
    AddClauses(q.withs);
    AddTexts(q.select_cols);
    AddTexts(q.from);
    AddNumber(q.joins.size());
    for (const Join& j : q.joins) {
      AddNumber(static_cast<uint64_t>(j.kind));
      AddText(j.clause);
      // Counts matter even when the clause texts are equal: they shift the numbers of later
      // placeholders, and for IN items they set the length of the list.
      AddNumber(j.args.size());
    }
    AddNumber(q.where.size());
    for (const Where& w : q.where) {
      AddNumber(static_cast<uint64_t>(w.kind) | (w.or_separator ? 16 : 0));
      AddText(w.clause);
      AddNumber(w.args.size());
    }
    AddTexts(q.group_by);
    AddClauses(q.having);
    AddClauses(q.order_by);
    return key_;
  }

  const std::string* Find(const std::string& key) const {
    auto it = texts_.find(key);
    return it == texts_.end() ? nullptr : &it->second;
  }

  void Store(const std::string& key, const std::string& sql) {
    // Without a bound, queries with ever new limits or list lengths would grow the map for as long
    // as the thread runs.
    if (texts_.size() >= kMaxShapes) texts_.clear();
    texts_.emplace(key, sql);
  }

 private:
  void AddNumber(uint64_t n) { key_.append(reinterpret_cast<const char*>(&n), sizeof n); }
  void AddText(std::string_view s) {
    // The length in front keeps neighbouring texts apart: without it, "ab", "c" and "a", "bc"
    // would give the same key.
    AddNumber(s.size());
    key_.append(s);
  }
  void AddTexts(const std::vector<std::string>& list) {
    AddNumber(list.size());
    for (const std::string& s : list) AddText(s);
  }
  void AddClauses(const std::vector<ArgClause>& list) {
    AddNumber(list.size());
    for (const ArgClause& c : list) {
      AddText(c.clause);
      AddNumber(c.args.size());
    }
  }

  std::string key_;
  std::unordered_map<std::string, std::string> texts_;
};

// The arguments of a SELECT of `q`, in the order BuildSelect writes them.
std::vector<Value> SelectArgs(const Query& q) {
  size_t n = 0;
  for (const ArgClause& c : q.withs) n += c.args.size();
  for (const Join& j : q.joins) n += j.args.size();
  for (const Where& w : q.where) n += w.args.size();
  for (const ArgClause& c : q.having) n += c.args.size();
  for (const ArgClause& c : q.order_by) n += c.args.size();
  std::vector<Value> args;
  args.reserve(n);
  for (const ArgClause& c : q.withs) AppendArgs(&args, c.args);
  for (const Join& j : q.joins) AppendArgs(&args, j.args);
  for (const Where& w : q.where) {
    // WhereClause adds values for these kinds only, so the same filter is needed here to keep
    // values and placeholders in step.
    if (w.kind == WhereKind::kNormal || w.kind == WhereKind::kIn || w.kind == WhereKind::kNotIn) {
      AppendArgs(&args, w.args);
    }
  }
  for (const ArgClause& c : q.having) AppendArgs(&args, c.args);
  for (const ArgClause& c : q.order_by) AppendArgs(&args, c.args);
  return args;
}

}  // namespace

std::pair<std::string, int> ConvertQuestionMarks(std::string_view clause, int start) {
  if (start == 0) throw Panic("Not a valid start number.");
  std::string out;
  out.reserve(clause.size() + 8);
  int count = 0;
  for (size_t i = 0; i < clause.size(); ++i) {
    char c = clause[i];
    if (c != '?') {
      out += c;
      continue;
    }
    // The backslash was copied to out one step earlier, so it is the last character there and can
    // be overwritten. From start 3, "a = ? AND b = \?" becomes "a = $3 AND b = ?" with a count of
    // 1.
    if (i > 0 && clause[i - 1] == '\\') {
      out.back() = '?';  // drop the backslash
      continue;
    }
    out += '$';
    out += std::to_string(start + count);
    ++count;
  }
  return {out, count};
}

std::pair<std::string, int> ConvertInQuestionMarks(bool numbered, std::string_view clause,
                                                   int start, int group, int total) {
  // The empty clause shares the message. That is how "a IN " with a value fails: its right side is
  // empty after trimming.
  if (start == 0 || clause.empty()) throw Panic("Not a valid start number.");
  size_t at = std::string_view::npos;
  for (size_t i = 0; i < clause.size(); ++i) {
    if (clause[i] == '?' && (i == 0 || clause[i - 1] != '\\')) {
      at = i;
      break;
    }
  }
  if (at == std::string_view::npos) return {Unescape(clause), 0};
  std::string out;
  out.reserve(clause.size() + static_cast<size_t>(total) * 2 + 4);
  out.append(clause.substr(0, at));
  out += '(';
  out.append(PlaceholderList(numbered, total, start, group));
  out += ')';
  out.append(clause.substr(at + 1));
  return {Unescape(out), total};
}

std::pair<std::string, std::vector<Value>> WhereClause(const Query& q, int start) {
  std::pair<std::string, std::vector<Value>> result;
  if (q.where.empty()) return result;
  const drivers::Dialect& d = DialectOf(q);
  std::string& buf = result.first;
  std::vector<Value>& args = result.second;

  // Settled over the whole list before writing, since a parenthesis item near the end also decides
  // how the items before it are written.
  const bool manual_parens = std::any_of(q.where.begin(), q.where.end(), [](const Where& w) {
    return w.kind == WhereKind::kLeftParen || w.kind == WhereKind::kRightParen;
  });
  auto open = [&] {
    if (!manual_parens) buf += '(';
  };
  auto close = [&] {
    if (!manual_parens) buf += ')';
  };

  buf.append(" WHERE ");
  bool written = false;  // an item was written since the start or the last "("
  for (const Where& w : q.where) {
    // The mark on an item chooses the word in front of that item. No word is written right after
    // "(" or right before ")".
    if (written && w.kind != WhereKind::kRightParen) buf.append(w.or_separator ? " OR " : " AND ");
    switch (w.kind) {
      case WhereKind::kLeftParen:
        buf += '(';
        // The continue skips the assignment at the end of the loop, so the first item inside the
        // group gets no AND or OR.
        written = false;
        continue;
      case WhereKind::kRightParen:
        buf += ')';
        break;
      case WhereKind::kNormal:
        open();
        if (d.UseIndexPlaceholders) {
          auto [text, n] = ConvertQuestionMarks(w.clause, start);
          buf.append(text);
          // start moves on by the marks numbered, while args grows by the values held. The two
          // agree as long as a clause has one value for each unescaped mark, and the clauses after
          // WHERE are numbered from the size of args.
          start += n;
        } else {
          buf.append(w.clause);
        }
        close();
        AppendArgs(&args, w.args);
        break;
      case WhereKind::kIn:
      case WhereKind::kNotIn: {
        const bool in = w.kind == WhereKind::kIn;
        if (w.args.empty()) {
          // MySQL rejects an empty list as a syntax error, so a constant stands in: nothing is in
          // an empty list, and everything is outside it.
          buf.append(in ? "(1=0)" : "(1=1)");
          break;
        }
        const int total = static_cast<int>(w.args.size());
        const InParts& parts = SplitIn(w.clause, in);
        const std::string& left = parts.left;
        const std::string& right = parts.right;
        // With no left side to count columns on, the values become one flat list at the first
        // mark.
        if (!parts.matched) {
          auto [text, n] =
              ConvertInQuestionMarks(d.UseIndexPlaceholders, w.clause, start, 1, total);
          open();
          buf.append(text);
          close();
          start += n;
        } else {
          std::vector<std::string> pieces;
          for (std::string_view piece :
               util::strings::Split(util::strings::TrimAsciiSpace(left), ',')) {
            pieces.push_back(QuoteIdentifier(d.LQ, d.RQ, piece));
          }
          // The number of comma-separated pieces is the tuple size. "(a,b)" splits into "(a" and
          // "b)", so four values are written as two tuples of two.
          const int group = static_cast<int>(pieces.size());
          std::string left_side = JoinList(pieces, ",");
          int left_count = 0;
          if (d.UseIndexPlaceholders) {
            // Marks on the left use up values first. For "(d,?) IN ?" with three values and start
            // 6, the left side takes $6, and the other two values become (($7,$8)) on the right;
            // start then moves on to 9.
            std::tie(left_side, left_count) = ConvertQuestionMarks(left_side, start);
          } else {
            left_count = static_cast<int>(std::count(pieces.begin(), pieces.end(), "?"));
          }
          auto [right_side, right_count] =
              ConvertInQuestionMarks(d.UseIndexPlaceholders, util::strings::TrimAsciiSpace(right),
                                     start + left_count, group, total - left_count);
          open();
          buf.append(left_side);
          buf.append(in ? " IN " : " NOT IN ");
          buf.append(right_side);
          close();
          start += left_count + right_count;
        }
        AppendArgs(&args, w.args);
        break;
      }
      default:
        throw Panic("unknown where type");
    }
    written = true;
  }
  return result;
}

void RemoveSoftDeleteWhere(Query* q) {
  if (!q->remove_soft_delete) return;
  // Counting down finds the last match first. The test against 0 comes before the decrement takes
  // effect in the body, so the unsigned index is never used after wrapping.
  for (size_t i = q->where.size(); i-- > 0;) {
    const Where& w = q->where[i];
    if (w.kind == WhereKind::kNormal && RE2::PartialMatch(w.clause, SoftDeletePattern())) {
      q->where.erase(q->where.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

const RawSql& BuildQuery(Query* q) {
  // Has to come before the key and the arguments are taken, since both are read from q->where.
  RemoveSoftDeleteWhere(q);
  // A non-empty text marks the query as built, so clauses added after the first build have no
  // effect on it.
  if (!q->raw_sql.sql.empty()) return q->raw_sql;
  if (!q->del && q->update.empty()) {
    static thread_local SelectShapes shapes;
    // This refers to the buffer inside shapes. Nothing between here and Store calls KeyOf again,
    // so it still holds the shape of this query.
    const std::string& key = shapes.KeyOf(*q);
    if (const std::string* sql = shapes.Find(key)) {
      q->raw_sql.args = SelectArgs(*q);
      q->raw_sql.sql = *sql;
      return q->raw_sql;
    }
    auto buf = TextBufferPool::Take();
    std::vector<Value> args;
    BuildSelect(&*buf, &args, *q);
    // Reached only if BuildSelect did not throw, so a half-written text is never stored.
    shapes.Store(key, *buf);
    q->raw_sql.sql.assign(*buf);
    q->raw_sql.args = std::move(args);
    return q->raw_sql;
  }
  auto buf = TextBufferPool::Take();
  std::vector<Value> args;
  if (q->del) {
    BuildDelete(&*buf, &args, *q);
  } else {
    BuildUpdate(&*buf, &args, *q);
  }
  q->raw_sql.sql.assign(*buf);
  q->raw_sql.args = std::move(args);
  return q->raw_sql;
}

}  // namespace mallsvc::orm::queries
