#!/usr/bin/env bash
# The system calls `mall` makes per call, by kind, for one `mall` or several
# side by side: each round starts each binary afresh (alternating the order),
# warms every call up, then for each call of bench/demo_calls.tsv counts the
# system calls of all of `mall`'s threads (`strace -c -f`) over
# SYSCALLS_SECONDS (2) of that call made one at a time (wrk, 1 connection),
# divided by the calls answered meanwhile. Prints per call and binary the
# total and the commonest kinds; strace slows the calls, not their counts.
#
#   MALL_BEFORE_BINARY=/path/to/old/mall bash bench/syscalls.sh
#
# Binaries as in bench/load_lib.sh (load_builds); SYSCALLS_ROUNDS (2);
# SYSCALLS_CALLS: the names of the calls (default all of the file).
source "$(dirname "${BASH_SOURCE[0]}")/load_lib.sh"

ROUNDS="${SYSCALLS_ROUNDS:-2}"
SECONDS_TRACED="${SYSCALLS_SECONDS:-2}"
command -v strace >/dev/null || { echo "syscalls.sh needs strace" >&2; exit 1; }
CALLS="${SYSCALLS_CALLS:-$(awk -F'\t' '!/^#/ && NF >= 3 { print $1 }' "$CALLS_FILE")}"

load_side_by_side

for round in $(seq 1 "$ROUNDS"); do
  order=("${!LABELS[@]}")
  if ((round % 2 == 0)); then mapfile -t order < <(printf '%s\n' "${order[@]}" | tac); fi
  for i in "${order[@]}"; do
    MALL_BINARY="${BINARIES[$i]}" start_mall
    for call in $CALLS; do run_wrk 1 1 "$call" -t1 >/dev/null; done
    for call in $CALLS; do
      out="$WORK/strace.$round.$i"
      before=$(answered)
      strace -c -f -q -p "$MALL_PID" -o "$out" &
      tracer=$!
      sleep 0.5  # attached to every thread
      run_wrk 1 "$SECONDS_TRACED" "$call" -t1 >/dev/null
      kill -INT "$tracer"
      wait "$tracer" 2>/dev/null || true
      n=$(($(answered) - before))
      awk -v label="${LABELS[$i]}" -v call="$call" -v n="$n" -v round="$round" '
        $1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { c = $4; total += c; kinds[$NF] = c }
        END {
          line = sprintf("round %d %-18s %-8s calls %5d  syscalls/call %6.1f ", round, call, label, n, total / n)
          PROCINFO["sorted_in"] = "@val_num_desc"
          k = 0
          for (s in kinds) { if (k++ < 8) line = line sprintf(" %s %.1f", s, kinds[s] / n) }
          print line
        }' "$out"
    done
    stop_mall
  done
done
