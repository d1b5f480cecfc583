#!/usr/bin/env bash
# A measured run, not a test: libqvsrv's zip archives through `qvsrv_host zip` against `zip`, `unzip`
# and Python's zipfile on a tree of TREE_MB megabytes (text and random data, 1 MiB files), each
# program's time and peak resident memory from /usr/bin/time; then the peak memory of one 10 MB and one
# 100 MB entry compressed and extracted (it must not grow with the entry); then the in-process
# benchmark (bench/qvsrv_zip_bench) with the same tree size.
#
# Usage: bench/qvsrv_zip_bench_run.sh [BUILD_DIR]      (default: build)
# Settings: TREE_MB=100
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
host="$build/bin/qvsrv_host"
[[ -x "$host" ]] || { echo "qvsrv_zip_bench_run: $host is missing; build first" >&2; exit 2; }
tree_mb=${TREE_MB:-100}

root=$(mktemp -d /tmp/qvsrv-zip-bench.XXXXXX)
trap 'rm -rf "$root"' EXIT
export WINHOST_ROOT=$root
c=$root/drives/c
mkdir -p "$c/tree" "$c/Windows/Temp"
python3 - "$c/tree" "$tree_mb" <<'PY'
import os, random, sys
folder, mb = sys.argv[1], int(sys.argv[2])
rnd = random.Random(2024)
for i in range(mb):
    d = os.path.join(folder, "d%d" % (i // 16))
    os.makedirs(d, exist_ok=True)
    if i % 2 == 0:
        lines, size = [], 0
        while size < 1 << 20:
            line = "record %d of the bench tree, file %d\n" % (rnd.randrange(100003), i)
            lines.append(line)
            size += len(line)
        data = "".join(lines).encode()[: 1 << 20]
        open(os.path.join(d, "f%d.txt" % i), "wb").write(data)
    else:
        open(os.path.join(d, "f%d.bin" % i), "wb").write(rnd.randbytes(1 << 20))
PY

# Runs a command; prints "<label> <seconds> <MB/s> <peak RSS kB>".
measure() {
  local label=$1
  shift
  /usr/bin/time -f '%e %M' -o "$root/time.txt" "$@" >/dev/null 2>&1
  local out
  out=$(tail -1 "$root/time.txt")
  local seconds=${out% *} rss=${out#* }
  printf '%-28s %8.2f s %8.1f MB/s %8d kB\n' "$label" "$seconds" "$(echo "$tree_mb / ($seconds + 0.0001)" | bc -l)" "$rss"
}

echo "tree: $tree_mb MB"
for level in 1 6 9; do
  rm -f "$c/lib$level.zip" "$c/peer$level.zip"
  measure "qvsrv_host zip level $level" "$host" /nologo zip create "C:\\lib$level.zip" "$level" 'C:\tree'
  measure "zip -$level -r" bash -c "cd '$c' && zip -q -r -$level peer$level.zip tree"
  ls -l "$c/lib$level.zip" "$c/peer$level.zip" | awk '{print "    " $5 " bytes " $9}'
done
rm -rf "$c/out" "$c/uout" "$c/pout"
measure "qvsrv_host zip extract" "$host" /nologo zip extract 'C:\lib6.zip' 'C:\out'
measure "unzip" bash -c "cd '$c' && unzip -q lib6.zip -d uout"
measure "python zipfile extract" python3 -c "import zipfile; zipfile.ZipFile('$c/lib6.zip').extractall('$c/pout')"
diff -r "$c/tree" "$c/out/tree" >/dev/null && echo "extracted tree equals the source"

echo "peak memory by entry size:"
for mb in 10 100; do
  head -c $((mb << 20)) /dev/urandom >"$c/one$mb.bin"
  measure "compress one ${mb} MB entry" "$host" /nologo zip create "C:\\one$mb.zip" 6 "C:\\one$mb.bin"
  measure "extract one ${mb} MB entry" "$host" /nologo zip extract "C:\\one$mb.zip" "C:\\one$mb"
done

if [[ -x "$build/bench/qvsrv_zip_bench" ]]; then
  QVSRV_ZIP_BENCH_MB=$tree_mb "$build/bench/qvsrv_zip_bench" --benchmark_min_time=0.01
fi
