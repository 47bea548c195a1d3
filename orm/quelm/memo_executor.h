// A database handle that answers a call's repeated reads from the call's memo.
//
// `MemoExecutor` wraps the handle of one database. Under a context that
// carries a call's scope (util::WithCallScope), a read (IsReadStatement) already
// run in the call on this handle with the same statement text and the same arguments (type
// and value), with no write of the call since, is answered from the memo:
// each caller gets its own cursor over the kept rows, which are read-only and
// shared (Rows::Share), so that no caller sees another's reading. A result
// whose buffers hold little beyond its cells, or a view of shared cells
// (Rows::View) that holds at most a few times its own rows, is kept as it is,
// shared with its first reader and charged all it holds (a view: all the
// cells it shares, since it may outlive the other views of them); another is
// kept as a copy of exactly its cells. Any other
// statement (ExecContext, or a query that is not a read) forgets every
// statement answer of the call, of all handles, before and after it runs.
// Failures are not kept, nor are results with injected faults, nor statements
// with an invalid argument, nor anything under a context that is done (it goes
// to the wrapped handle, which fails it).
// Without a memo in the context every call goes straight through.
//
//   auto db = std::make_shared<MemoExecutor>("DBReadOnlyZorvan", mysql_executor);
//   db->QueryContext(util::WithCallScope(ctx), "SELECT ...", args);  // sent
//   db->QueryContext(same_call_ctx, "SELECT ...", args);             // from the memo
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orm/quelm/executor.h"

namespace mallsvc::orm::quelm {

// The space of a call's statement answers in its memo (util/call_memo.h). What
// a caller derives from rows the call read may be kept there too, under keys
// that begin with a letter (the statements' own begin with a length), so that
// a write of the call forgets it with them.
inline constexpr std::string_view kStatementSpace = "sql";

class MemoExecutor final : public ContextExecutor {
 public:
  // `name` tells this handle's answers from those of the other handles
  // sharing a call's memo (e.g. "DBReadOnlyZorvan"); `inner` runs the statements.
  MemoExecutor(std::string name, std::shared_ptr<ContextExecutor> inner);

  // Runs the statement on the wrapped handle; the call's statement answers
  // are forgotten before and after. Errors: those of the wrapped handle.
  Result<ExecResult> ExecContext(const Context& ctx, const std::string& query,
                                 std::span<const Value> args) override;
  // The rows of the statement: from the memo when kept, else from the wrapped
  // handle (kept when it succeeds and fits the budget). Errors: those of the
  // wrapped handle, never kept.
  Result<Rows> QueryContext(const Context& ctx, const std::string& query,
                            std::span<const Value> args) override;
  // As QueryContext, with the statement sent by `send` (given the wrapped
  // handle) when the memo does not answer it: for a read that goes out
  // together with others (orm/quelm/key_lookup.h). `send` gives the rows of
  // this very statement.
  Result<Rows> QueryThrough(const Context& ctx, const std::string& query,
                            std::span<const Value> args,
                            const std::function<Result<Rows>(ContextExecutor& inner)>& send);
  // As QueryContext, giving the rows to `sink`; rows streamed by the wrapped
  // handle are collected for the memo while they pass (up to the budget).
  Error QueryEachContext(const Context& ctx, const std::string& query, std::span<const Value> args,
                         RowSink& sink) override;
  // As QueryEachContext, with the statement sent by `send` (given the wrapped
  // handle and a sink) when the memo does not answer it, for a read that may
  // go out together with others. `send` reads this very statement: it gives
  // its rows to that sink as they come (and nullopt), or gives them back
  // whole, to be kept as QueryContext keeps them and then fed to `sink`.
  using SendEach =
      std::function<Result<std::optional<Rows>>(ContextExecutor& inner, RowSink& sink)>;
  // What a SendEach gave, for `sink`: its error, or nothing once the whole
  // rows it gave back (if any) are fed to `sink` (FeedRows).
  static Error FeedAnswer(Result<std::optional<Rows>> got, RowSink& sink);
  Error QueryEachThrough(const Context& ctx, const std::string& query,
                         std::span<const Value> args, RowSink& sink, const SendEach& send);
  bool StreamsRows() const override { return inner_->StreamsRows(); }
  Error Close() override { return inner_->Close(); }

  // The wrapped handle.
  const std::shared_ptr<ContextExecutor>& inner() const { return inner_; }

 private:
  std::string name_;
  std::shared_ptr<ContextExecutor> inner_;
};

}  // namespace mallsvc::orm::quelm
