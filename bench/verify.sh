#!/usr/bin/env bash
# Verify benchmark: `orvex-invoke verify_content_pack` on a synthetic installed
# pack, against `sha256sum -c` and `openssl dgst -sha256` over the same files in
# the same run, with warm caches; prints the ratios and the resident memory the
# verify grows by. Not a test: it prints figures and never fails on them.
#
#   bash bench/verify.sh [BUILD_DIR]          (default build)
#   FILES=5000 BIG_FILES=10 RUNS=5 bash bench/verify.sh build
#
# Needs Perl (to generate the pack and serve its manifest on 127.0.0.1),
# coreutils, openssl and GNU time. About 2 GiB of scratch space under $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build}
INVOKE="$BUILD_DIR/orvex-invoke"
FILES=${FILES:-5000}          # files of 4 KiB to 1 MiB (sizes spread evenly on a log scale)
BIG_FILES=${BIG_FILES:-10}    # files of 100 MiB
RUNS=${RUNS:-5}               # timed rounds per tool, alternating; medians are compared
[ -x "$INVOKE" ] || { echo "no $INVOKE: build first (cmake --build $BUILD_DIR)" >&2; exit 1; }
for tool in perl sha256sum openssl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orvex-verify-bench.XXXXXX")
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

GAME="$WORK/game"
PACK="$GAME/tf/custom/orvex-bench"
SITE="$WORK/site"
export HOME="$WORK/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME
mkdir -p "$GAME/tf/custom" "$SITE" "$HOME/.config/tf.orvex.desktop"
printf '"GameInfo"\n{\n\tgame\t"Team Fortress 2"\n}\n' > "$GAME/tf/gameinfo.txt"

echo "generating $FILES files of 4 KiB-1 MiB and $BIG_FILES of 100 MiB ..."
perl - "$PACK" "$SITE/manifest" "$WORK/sums" "$WORK/list0" "$FILES" "$BIG_FILES" <<'PERL'
use strict; use warnings;
use Digest::SHA; use File::Path qw(make_path); use File::Basename qw(dirname); use JSON::PP;
my ($pack, $manifest_path, $sums_path, $list_path, $files, $big) = @ARGV;
srand(440);
open(my $rnd, '<:raw', '/dev/urandom') or die; my $pool = ''; read($rnd, $pool, 64 << 20) == 64 << 20 or die; close $rnd;
my $pool_size = length $pool;
my @sizes = ((map { int(4096 * 256 ** rand()) } 1 .. $files), (100 << 20) x $big);
my (@entries, $total);
open(my $sums, '>', $sums_path) or die; open(my $list, '>:raw', $list_path) or die;
for my $i (0 .. $#sizes) {
    my $size = $sizes[$i];
    my $rel = $i < $files ? sprintf('d%02d/s%d/f%05d.bin', $i % 50, int($i / 50) % 10, $i) : sprintf('big/big%02d.vpk', $i - $files);
    my $full = "$pack/$rel";
    make_path(dirname($full));
    my $sha = Digest::SHA->new(256);
    open(my $out, '>:raw', $full) or die "$full: $!";
    my ($left, $at) = ($size, ($i * 7919) % $pool_size);
    while ($left) {
        my $n = $left; $n = $pool_size - $at if $n > $pool_size - $at; $n = 1 << 20 if $n > 1 << 20;
        my $piece = substr($pool, $at, $n);
        print $out $piece; $sha->add($piece);
        $left -= $n; $at = ($at + $n) % $pool_size;
    }
    close $out or die;
    my $digest = $sha->hexdigest;
    push @entries, { path => $rel, size => $size, sha256 => $digest, url => "https://cdn.orvex.example/bench/$digest" };
    print $sums "$digest  $full\n"; print $list "$full\0";
    $total += $size;
}
close $sums; close $list;
my $manifest = { key => 'bench', name => 'Bench', version => '1', treeHash => 'bench', totalSize => $total,
                 fileCount => scalar @entries, publishedAt => '2024-01-01T00:00:00Z', files => \@entries };
open(my $m, '>', $manifest_path) or die; print $m JSON::PP->new->canonical->encode($manifest); close $m;
printf "pack: %d files, %.2f GiB\n", scalar @entries, $total / (1 << 30);
PERL

# The service: a loopback HTTP server (the site origin rule allows plain http
# there) that answers every GET with the manifest.
perl - "$SITE/manifest" "$WORK/port" <<'PERL' &
use strict; use warnings; use IO::Socket::INET;
my ($manifest, $port_file) = @ARGV;
my $server = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0, Listen => 16, ReuseAddr => 1) or die;
open(my $p, '>', "$port_file.tmp") or die; print $p $server->sockport; close $p; rename("$port_file.tmp", $port_file);
my $body = do { local $/; open(my $f, '<:raw', $manifest) or die; <$f> };
while (my $client = $server->accept) {
    while (my $line = <$client>) { last if $line =~ /^\r?\n$/; }
    print $client "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " . length($body) .
                  "\r\nConnection: close\r\n\r\n" . $body;
    close $client;
}
PERL
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.05; done
PORT=$(cat "$WORK/port")
printf '{"siteUrl":"http://127.0.0.1:%s","tf2Path":"%s"}' "$PORT" "$GAME" > "$HOME/.config/tf.orvex.desktop/settings.json"

# Warm the page cache so every tool reads from memory.
xargs -0 cat < "$WORK/list0" > /dev/null

now() { date +%s.%N; }
run_sha256sum() { sha256sum --quiet -c "$WORK/sums" > /dev/null; }
run_openssl() { xargs -0 openssl dgst -sha256 < "$WORK/list0" > /dev/null; }
run_verify() {
  "$INVOKE" verify_content_pack '{"key":"bench"}' 2>/dev/null | tail -n 1 > "$WORK/reply"
  grep -q '"ok":true,"value":{"key":"bench","ok":true' "$WORK/reply" || { echo "verify failed: $(cat "$WORK/reply")" >&2; exit 1; }
}
timed() {  # command: appends its wall time in seconds to $WORK/times-<command>
  local start end
  start=$(now); "$1"; end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >> "$WORK/times-$1"
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "timing: one warm-up round, then $RUNS rounds alternating the three ..."
run_sha256sum; run_openssl; run_verify
for _ in $(seq "$RUNS"); do
  timed run_sha256sum
  timed run_openssl
  timed run_verify
done
T_SHA=$(median "$WORK/times-run_sha256sum")
T_SSL=$(median "$WORK/times-run_openssl")
T_VERIFY=$(median "$WORK/times-run_verify")

# Resident memory: the verify's peak against the same program answering app_info.
/usr/bin/time -f '%M' -o "$WORK/rss-base" "$INVOKE" app_info > /dev/null 2>&1
/usr/bin/time -f '%M' -o "$WORK/rss-verify" "$INVOKE" verify_content_pack '{"key":"bench"}' > /dev/null 2>&1
RSS_BASE=$(tail -n 1 "$WORK/rss-base")
RSS_VERIFY=$(tail -n 1 "$WORK/rss-verify")

awk -v sha="$T_SHA" -v ssl="$T_SSL" -v v="$T_VERIFY" -v base="$RSS_BASE" -v peak="$RSS_VERIFY" 'BEGIN {
  printf "\n%-34s %8.3f s\n", "sha256sum -c", sha
  printf "%-34s %8.3f s\n", "openssl dgst -sha256", ssl
  printf "%-34s %8.3f s\n", "orvex-invoke verify_content_pack", v
  printf "\nverify against sha256sum -c:        %5.2fx as fast (target at least 3)\n", sha / v
  printf "verify against openssl dgst -sha256: %5.2fx as fast (target at least 0.9)\n", ssl / v
  printf "resident memory growth:              %5.1f MiB (peak %d KiB, app_info %d KiB; target under 16 MiB)\n", (peak - base) / 1024, peak, base
}'
