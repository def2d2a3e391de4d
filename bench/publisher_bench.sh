#!/usr/bin/env bash
# The publisher serving a 1 GiB file to `curl -o /dev/null`, against
# `python3 -m http.server` serving the same file, in the same run; then a
# 5 GiB (sparse) file and four clients at once through the publisher, and
# the publisher's peak memory. Everything lives in a temporary folder that
# is removed at the end, and both servers are stopped.
#
#   bench/publisher_bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
publisher=$build/publisher
[[ -x $publisher ]] || { echo "no $publisher: build first" >&2; exit 1; }

work=$(mktemp -d /tmp/publisher-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits (bounded) for a line matching the pattern in a file and prints its port.
port_from() { # file, sed expression
  for _ in $(seq 1 200); do
    local port
    port=$(sed -n "$2" "$1" 2>/dev/null | head -1)
    if [[ -n $port ]]; then echo "$port"; return 0; fi
    sleep 0.05
  done
  echo "no listening line in $1" >&2
  return 1
}

mkdir -p "$work/source/WindowsNoEditor"
head -c 1G /dev/urandom >"$work/source/WindowsNoEditor/big.pak"
"$publisher" publish --root "$work/root" --product qrv --branch windows_prod --version 1.0.0.1 "$work/source" >/dev/null
rm "$work/source/WindowsNoEditor/big.pak"
path=qrv/windows_union/1.0.0.1/WindowsNoEditor/big.pak
size=$(stat -c %s "$work/root/$path")
cat "$work/root/$path" >/dev/null  # both servers read from the page cache

"$publisher" serve --port 0 --root "$work/root" >"$work/publisher.out" 2>&1 &
pids+=($!)
publisher_pid=$!
publisher_port=$(port_from "$work/publisher.out" 's/^publisher: listening on 127.0.0.1:\([0-9]*\)$/\1/p')
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/root" >"$work/python.out" 2>&1 &
pids+=($!)
python_port=$(port_from "$work/python.out" 's/^Serving HTTP on 127.0.0.1 port \([0-9]*\) .*/\1/p')

# One download; prints bytes per second, and checks the size.
fetch() { # url
  local result
  result=$(curl -s -o /dev/null -w '%{speed_download} %{size_download} %{http_code}' "$1")
  read -r speed got code <<<"$result"
  if [[ $code != 200 || $got != "$size" ]]; then echo "bad download from $1: $result" >&2; exit 1; fi
  echo "${speed%.*}"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.0f MiB/s", b / 1048576 }'; }

publisher_speeds=()
python_speeds=()
for round in $(seq 1 "$rounds"); do
  publisher_speeds+=("$(fetch "http://127.0.0.1:$publisher_port/$path")")
  python_speeds+=("$(fetch "http://127.0.0.1:$python_port/$path")")
done
p=$(printf '%s\n' "${publisher_speeds[@]}" | median)
q=$(printf '%s\n' "${python_speeds[@]}" | median)
echo "1 GiB to curl -o /dev/null, median of $rounds rounds (alternating):"
echo "  publisher:          $(mib "$p")   (rounds: $(for s in "${publisher_speeds[@]}"; do printf '%s ' "$(mib "$s")"; done))"
echo "  python3 http.server: $(mib "$q")   (rounds: $(for s in "${python_speeds[@]}"; do printf '%s ' "$(mib "$s")"; done))"
awk -v p="$p" -v q="$q" 'BEGIN { printf "  publisher / python: %.2f\n", p / q }'

# Four clients at once, each the whole file.
start=$(date +%s.%N)
clients=()
for i in 1 2 3 4; do
  curl -s -o /dev/null -w '%{size_download}\n' "http://127.0.0.1:$publisher_port/$path" >"$work/concurrent.$i" &
  clients+=($!)
done
wait "${clients[@]}"
end=$(date +%s.%N)
for i in 1 2 3 4; do
  [[ $(cat "$work/concurrent.$i") == "$size" ]] || { echo "concurrent client $i got $(cat "$work/concurrent.$i")" >&2; exit 1; }
done
awk -v s="$start" -v e="$end" -v b="$size" 'BEGIN { printf "4 clients at once, 1 GiB each: %.2f s, %.0f MiB/s in all\n", e - s, 4 * b / 1048576 / (e - s) }'

# A file past 4 GiB: sparse, so it costs no disk.
sparse=qrv/windows_union/1.0.0.1/sparse.bin
truncate -s 5G "$work/root/$sparse"
result=$(curl -s -o /dev/null -w '%{speed_download} %{size_download} %{http_code}' "http://127.0.0.1:$publisher_port/$sparse")
read -r speed got code <<<"$result"
[[ $code == 200 && $got == 5368709120 ]] || { echo "bad 5 GiB download: $result" >&2; exit 1; }
echo "5 GiB (sparse) file: $got bytes, $(mib "${speed%.*}")"

echo "publisher peak resident memory: $(awk '/VmHWM/ { print $2, $3 }' "/proc/$publisher_pid/status")"
