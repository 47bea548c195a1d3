#!/usr/bin/env bash
# Writes a mall.toml from the template config/mall.toml.in, readable by the
# owner only (mode 0600; an existing file is replaced):
#
#   scripts/write_mall_toml.sh OUT [name=value ...]
#
# Each {{name}} of the template becomes the value given as name=value, each
# {{name|example}} the value given or else the example. Values are escaped
# for TOML strings; a value holding a control character, a name the template
# lacks, or a {{name}} left without a value stops the writer (status 2) before
# anything is written.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TEMPLATE="$ROOT/config/mall.toml.in"

die() {
  echo "write_mall_toml: $*" >&2
  exit 2
}

(($#)) || die "usage: $0 OUT [name=value ...]"
out="$1"
shift

declare -A values=() used=()
for arg in "$@"; do
  [[ "$arg" =~ ^([a-z_]+)=(.*)$ ]] || die "not name=value: ${arg%%=*}"
  name="${BASH_REMATCH[1]}"
  value="${BASH_REMATCH[2]}"
  [[ "$value" != *[[:cntrl:]]* ]] || die "the value of $name holds a control character"
  values[$name]="$value"
done

placeholder='\{\{([a-z_]+)(\|([^}]*))?\}\}'
text=""
while IFS= read -r line || [[ -n "$line" ]]; do
  [[ "$line" =~ ^[[:space:]]*# ]] && continue
  [[ -z "$text" && -z "$line" ]] && continue
  done_part=""
  while [[ "$line" =~ $placeholder ]]; do
    whole="${BASH_REMATCH[0]}"
    name="${BASH_REMATCH[1]}"
    if [[ -v "values[$name]" ]]; then
      value="${values[$name]}"
    elif [[ -n "${BASH_REMATCH[2]}" ]]; then
      value="${BASH_REMATCH[3]}"
    else
      die "no value for {{$name}}: give $name=..."
    fi
    used[$name]=1
    value="${value//\\/\\\\}"
    value="${value//\"/\\\"}"
    # Left to right, so that a value is never read as a placeholder.
    done_part+="${line%%"$whole"*}$value"
    line="${line#*"$whole"}"
  done
  text+="$done_part$line"$'\n'
done <"$TEMPLATE"

for name in "${!values[@]}"; do
  [[ -v "used[$name]" ]] || die "the template has no {{$name}}"
done

rm -f "$out"
(umask 077 && printf '%s' "$text" >"$out")
chmod 600 "$out"
