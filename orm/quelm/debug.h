// Debug echo of statements and the runtime's context flags.
//
// When debugging is on, every statement is written to a stream before it is
// sent: its text on one line, its arguments on the next ("[7 0 15]"). It is
// off unless code turns it on: the global `DebugMode` (set only at start-up)
// or a context made by `WithDebug`; no request can switch it on. A context's
// own flag wins over the global one.
//
// The skip-hooks flag (`WithSkipHooks`, `HooksAreSkipped`) tells the table
// models' hook runners to run nothing.
#pragma once

#include <atomic>
#include <ostream>
#include <span>
#include <string_view>

#include "orm/quelm/value.h"
#include "util/context.h"

namespace mallsvc::orm::quelm {

// Global debug switch, false at start.
extern std::atomic<bool> DebugMode;
// Global debug stream, standard output at start. Never null.
extern std::atomic<std::ostream*> DebugWriter;

// Context keys of the runtime's flags.
inline constexpr std::string_view kCtxSkipHooks = "quelm:skipHooks";
inline constexpr std::string_view kCtxDebug = "quelm:debug";
inline constexpr std::string_view kCtxDebugWriter = "quelm:debugWriter";

// `ctx` with the debug flag set to `on` (overrides `DebugMode`).
Context WithDebug(const Context& ctx, bool on);
// `ctx` with the debug stream `w` (overrides `DebugWriter`); `w` must outlive its use.
Context WithDebugWriter(const Context& ctx, std::ostream* w);
// `ctx` with the skip-hooks flag set to `skip`.
Context WithSkipHooks(const Context& ctx, bool skip);

// The context's debug flag when it holds a boolean, else `DebugMode`.
bool IsDebug(const Context& ctx);
// The context's debug stream when it holds one, else `DebugWriter`.
std::ostream* DebugWriterFrom(const Context& ctx);
// True when the context holds the skip-hooks flag as true.
bool HooksAreSkipped(const Context& ctx);

// Writes `query` and a line feed, then the bracketed arguments and a line feed,
// in one write. A failed write is ignored.
void WriteDebug(std::ostream* w, std::string_view query, std::span<const Value> args);

}  // namespace mallsvc::orm::quelm
