#!/usr/bin/env bash
# JSON readers benchmark: the three readers of outside input (the strict reader of
# settings, markers and manifests; the bounded reader of page messages; the reader
# of service replies) on wide, deep and manifest-like documents, against Python's
# json.loads and, when it is installed, jq on the same files in the same run.
# Prints the median times, their ratios, and the heap each value holds and the peak
# memory its read adds, beside the size of its text. Not a test: it prints figures and never fails on them.
#
#   bash bench/json_readers.sh          RUNS=5 bash bench/json_readers.sh
#
# Needs g++ with the build's libraries (nlohmann-json, fmt) and python3; jq is
# optional (Debian package jq). The readers are compiled from src/ here, as the
# build compiles them (-O2). jq runs as a program (`jq empty FILE`), so its times
# include its start-up, a few milliseconds.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5}
for tool in g++ python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orvex-json-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

g++ -std=c++23 -O2 -DNDEBUG -I src -o "$WORK/json_readers" bench/json_readers.cpp \
  src/core/json_reader.cpp src/core/json_builder.cpp src/service/service_json.cpp src/core/text.cpp -lfmt

python3 - "$WORK" <<'PY'
import sys
work = sys.argv[1]
def write(name, text):
    with open(f"{work}/{name}.json", "w") as f:
        f.write(text)
write("keys-80k", "{" + ",".join(f'"k{i}":{i}' for i in range(80_000)) + "}")
write("keys-1m", "{" + ",".join(f'"k{i}":{i}' for i in range(1_000_000)) + "}")
write("objects-1m", "[" + ",".join("{}" for _ in range(1_000_000)) + "]")
write("objects-4m", "[" + ",".join("{}" for _ in range(4_000_000)) + "]")
chain = "[" * 127 + "]" * 127
write("deep-1mib", "[" + ",".join([chain] * ((1 << 20) // (len(chain) + 1))) + "]")
entries = []
size = 200
i = 0
while size < 16 << 20:
    e = ('{"path":"materials/models/weapons/c_models/file_%d.vtf","size":%d,"sha256":"%s",'
         '"url":"https://cdn.orvex.tf/packs/pack/materials/models/weapons/c_models/file_%d.vtf"}') % (i, 1000 + i, "b" * 64, i)
    entries.append(e)
    size += len(e) + 1
    i += 1
write("manifest-16mib", '{"key":"pack","name":"Pack","version":"1.0.0","treeHash":"' + "a" * 64 +
      '","totalSize":0,"fileCount":0,"publishedAt":"2026-01-01T00:00:00Z","files":[' + ",".join(entries) + "]}")
PY

python_median() {
  python3 - "$1" "$RUNS" <<'PY'
import json, sys, time
text = open(sys.argv[1]).read()
times = []
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    json.loads(text)
    times.append(time.perf_counter() - start)
times.sort()
print("%.4f" % times[len(times) // 2])
PY
}

jq_median() {
  if ! command -v jq >/dev/null; then echo n/a; return; fi
  python3 - "$1" "$RUNS" <<'PY'
import subprocess, sys, time
times = []
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    subprocess.run(["jq", "empty", sys.argv[1]], check=True)
    times.append(time.perf_counter() - start)
times.sort()
print("%.4f" % times[len(times) // 2])
PY
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == "n/a" || b + 0 == 0) print "n/a"; else printf "%.2f", a / b }'; }

printf '%-15s %-8s %9s %9s %7s %9s %7s %9s %9s %9s %9s\n' document reader "time (s)" "python" "ratio" "jq" "ratio" \
  "text MiB" "held MiB" "peak MiB" "peak/text"
for doc in keys-80k keys-1m objects-1m objects-4m deep-1mib manifest-16mib; do
  file="$WORK/$doc.json"
  bytes=$(stat -c %s "$file")
  text_mib=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
  py=$(python_median "$file")
  jq=$(jq_median "$file")
  for reader in strict bounded service; do
    read -r secs held peak < <("$WORK/json_readers" "$reader" "$file" "$RUNS")
    per_byte=$(awk -v p="$peak" -v b="$bytes" 'BEGIN { printf "%.1f", p * 1048576 / b }')
    printf '%-15s %-8s %9s %9s %7s %9s %7s %9s %9s %9s %9s\n' "$doc" "$reader" "$secs" "$py" "$(ratio "$secs" "$py")" \
      "$jq" "$(ratio "$secs" "$jq")" "$text_mib" "$held" "$peak" "$per_byte"
  done
done
