#!/usr/bin/env bash
# Where `mall`'s CPU goes per call under the mixed load (wrk, 64 connections,
# all calls of bench/demo_calls.tsv), for one `mall` or several side by side:
# each round starts each binary afresh (alternating the order), warms it up,
# then samples it (`perf record -F 1999`, no stacks) over CPU_PARTS_SECONDS
# (6) in the middle of a load 4 s longer, and prints per binary the CPU per
# call over that window (perf running) and the µs per call of each part: the
# shared objects, and the kernel's samples split by symbol into loopback TCP,
# poll, the scheduler, futex, system call entry and the rest.
#
#   MALL_BEFORE_BINARY=/path/to/old/mall bash bench/cpu_parts.sh
#
# Binaries as in bench/load_lib.sh (load_builds); CPU_PARTS_ROUNDS (1).
# SCALE_LOAD_SIZE=N runs on the demo grown N times (bench/scale_lib.sh).
# CPU_PARTS_TOP=N also prints the N symbols with the most samples, in µs per call.
source "$(dirname "${BASH_SOURCE[0]}")/load_lib.sh"
source "$ROOT/bench/scale_lib.sh"

ROUNDS="${CPU_PARTS_ROUNDS:-1}"
SECS="${CPU_PARTS_SECONDS:-6}"
LOAD_SIZE="${SCALE_LOAD_SIZE:-1}"
TOP="${CPU_PARTS_TOP:-0}"
command -v perf >/dev/null || { echo "cpu_parts.sh needs perf" >&2; exit 1; }

load_side_by_side
if ((LOAD_SIZE > 1)); then scale_grow "$MALL_TEST_MYSQL_SOCKET" "$REDIS_PORT" 1 "$LOAD_SIZE"; fi
echo "catalogue ${LOAD_SIZE}x"
TICK="$(getconf CLK_TCK)"

for round in $(seq 1 "$ROUNDS"); do
  order=("${!LABELS[@]}")
  if ((round % 2 == 0)); then mapfile -t order < <(printf '%s\n' "${order[@]}" | tac); fi
  for i in "${order[@]}"; do
    MALL_BINARY="${BINARIES[$i]}" start_mall
    run_wrk 64 3 "" >/dev/null
    run_wrk 64 $((SECS + 4)) "" >/dev/null &
    wrk_pid=$!
    sleep 2
    data="$WORK/perf.$round.$i"
    n0=$(answered) t0=$(cpu_ticks "$MALL_PID")
    perf record -q -F 1999 -p "$MALL_PID" -o "$data" -- sleep "$SECS" 2>/dev/null
    n1=$(answered) t1=$(cpu_ticks "$MALL_PID")
    wait "$wrk_pid"
    us=$(awk -v t=$((t1 - t0)) -v n=$((n1 - n0)) -v hz="$TICK" 'BEGIN { printf "%.0f", t / hz * 1e6 / n }')
    echo "round $round ${LABELS[$i]}: $((n1 - n0)) calls, mall CPU $us µs per call (perf running)"
    perf report -i "$data" --no-children --stdio --sort dso,symbol 2>/dev/null |
      awk -v us="$us" '
        $1 ~ /%$/ {
          p = $1 + 0; dso = $2; sym = ""
          for (f = 3; f < NF; ++f) if ($f == "[k]" || $f == "[.]") { sym = $(f + 1); break }
          if (dso ~ /kernel/) {
            part = "kernel: other"
            if (sym ~ /tcp|^ip_|^__ip|skb|sock|loopback|netif|^__dev|^dev_|napi|net_rx|inet|csum|nf_|__netif|process_backlog|sk_|recv|send|copy_user|copyout|copyin|_copy_to_iter|_copy_from_iter/) part = "kernel: loopback TCP, send and receive"
            else if (sym ~ /poll|ep_/) part = "kernel: poll"
            else if (sym ~ /futex/) part = "kernel: futex"
            else if (sym ~ /sched|switch_|pick_next|enqueue|dequeue|update_curr|update_load|try_to_wake|wake_up|ttwu|idle|select_task/) part = "kernel: scheduler"
            else if (sym ~ /entry_SYSCALL|syscall|do_syscall|exit_to_user|__x64_sys|srso|retbleed|untrain/) part = "kernel: system call entry"
          } else if (dso ~ /^mall$/) part = "mall"
          else if (dso ~ /libc/) part = "libc"
          else if (dso ~ /mariadb/) part = "MariaDB client library"
          else if (dso ~ /jemalloc/) part = "jemalloc"
          else if (dso ~ /hiredis/) part = "hiredis"
          else if (dso ~ /protobuf/) part = "protobuf"
          else if (dso ~ /stdc\+\+/) part = "libstdc++"
          else part = "other: " dso
          share[part] += p
        }
        END {
          PROCINFO["sorted_in"] = "@val_num_desc"
          for (k in share) printf "  %-42s %6.1f %%  %6.0f µs\n", k, share[k], share[k] * us / 100
        }'
    if ((TOP > 0)); then
      echo "  top $TOP symbols:"
      perf report -i "$data" --no-children --stdio --sort symbol 2>/dev/null |
        awk -v us="$us" -v top="$TOP" '$1 ~ /%$/ && n++ < top {
          p = $1 + 0; $1 = ""; $2 = ""; printf "    %6.1f %%  %5.0f µs %s\n", p, p * us / 100, $0 }'
    fi
    stop_mall
  done
done
