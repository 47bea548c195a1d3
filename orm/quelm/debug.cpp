/*
 * Stores the runtime's debug and skip-hooks flags in a context and reads them back, falling back
 * to the process-wide atomics for the debug switch and stream. Skipping hooks has no global
 * counterpart, so an absent flag means hooks run.
 */
#include "orm/quelm/debug.h"

#include <iostream>
#include <string>

namespace mallsvc::orm::quelm {

std::atomic<bool> DebugMode{false};
std::atomic<std::ostream*> DebugWriter{&std::cout};

Context WithDebug(const Context& ctx, bool on) { return ctx.WithValue(std::string(kCtxDebug), on); }

Context WithDebugWriter(const Context& ctx, std::ostream* w) {
  return ctx.WithValue(std::string(kCtxDebugWriter), w);
}

Context WithSkipHooks(const Context& ctx, bool skip) {
  return ctx.WithValue(std::string(kCtxSkipHooks), skip);
}

bool IsDebug(const Context& ctx) {
  if (const bool* on = ctx.Value<bool>(kCtxDebug)) return *on;
  return DebugMode.load(std::memory_order_relaxed);
}

std::ostream* DebugWriterFrom(const Context& ctx) {
  // A null stream stored in the context counts as unset.
  if (std::ostream* const* w = ctx.Value<std::ostream*>(kCtxDebugWriter); w && *w) return *w;
  return DebugWriter.load(std::memory_order_relaxed);
}

bool HooksAreSkipped(const Context& ctx) {
  const bool* skip = ctx.Value<bool>(kCtxSkipHooks);
  return skip && *skip;
}

void WriteDebug(std::ostream* w, std::string_view query, std::span<const Value> args) {
  if (!w) return;
  // The whole echo is built first so that it goes out in one write.
  std::string text;
  text.reserve(query.size() + 64);
  text.append(query);
  text += '\n';
  text += FormatArgs(args);
  text += '\n';
  w->write(text.data(), static_cast<std::streamsize>(text.size()));
  w->flush();
  // Resets the error bits, since a stream left in a failed state would ignore later writes.
  w->clear();
}

}  // namespace mallsvc::orm::quelm
