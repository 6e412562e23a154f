#!/usr/bin/env bash
# Install benchmark: `orvex-invoke install_content_pack` against the loopback HTTPS
# CDN (orvex-test-cdn) on a synthetic pack, beside `curl --parallel` fetching the
# same files over the same TLS followed by `sha256sum -c`; then an update with 1 %
# of the files changed, a cancel at about half-way and a resume, the resident memory
# the install grows by, and the fsyncs of an install of many small files (against the
# same files written by cp and one sync -f: what the disk itself needs). Prints
# figures and ratios; never fails on them.
#
#   bash bench/install.sh [BUILD_DIR]          (default build)
#   FILES=5000 BIG_FILES=10 RUNS=3 bash bench/install.sh build
#
# Needs the built orvex-invoke and tests/orvex-test-cdn, Perl, curl, coreutils,
# openssl, strace, a C compiler (for a stub of fsync) and GNU time, and about 5 GiB of
# scratch space under $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build}
INVOKE="$BUILD_DIR/orvex-invoke"
CDN_BIN="$BUILD_DIR/tests/orvex-test-cdn"
FILES=${FILES:-5000}          # files of 4 KiB to 256 KiB (sizes spread evenly on a log scale)
BIG_FILES=${BIG_FILES:-10}    # files of 100 MiB
RUNS=${RUNS:-3}               # timed fresh installs per tool, alternating; medians are compared
for bin in "$INVOKE" "$CDN_BIN"; do
  [ -x "$bin" ] || { echo "no $bin: build first (cmake --build $BUILD_DIR)" >&2; exit 1; }
done
for tool in perl curl sha256sum openssl strace cc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orvex-install-bench.XXXXXX")
SERVER_PID=
CDN_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  [ -n "$CDN_PID" ] && kill "$CDN_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

GAME="$WORK/game"
PACK="$GAME/tf/custom/orvex-bench"
STAGING="$GAME/tf/orvex_staging"
SITE="$WORK/site"
SOURCE="$WORK/cdn"
export HOME="$WORK/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME
mkdir -p "$GAME/tf/custom" "$SITE" "$SOURCE" "$HOME/.config/tf.orvex.desktop"
printf '"GameInfo"\n{\n\tgame\t"Team Fortress 2"\n}\n' > "$GAME/tf/gameinfo.txt"

echo "generating $FILES files of 4-256 KiB and $BIG_FILES of 100 MiB, and 1 % of them changed ..."
# Files live under $SOURCE/v1 (and the changed ones under $SOURCE/v2), served by the
# CDN at the same paths. Manifests: v1, v2 (1 % changed), small (the small files only).
perl - "$SOURCE" "$SITE" "$WORK" "$FILES" "$BIG_FILES" <<'PERL'
use strict; use warnings;
use Digest::SHA; use File::Path qw(make_path); use File::Basename qw(dirname); use JSON::PP;
my ($source, $site, $work, $files, $big) = @ARGV;
srand(440);
open(my $rnd, '<:raw', '/dev/urandom') or die; my $pool = ''; read($rnd, $pool, 64 << 20) == 64 << 20 or die; close $rnd;
my $pool_size = length $pool;
sub write_file {  # path, size, offset into the pool: the digest
    my ($full, $size, $at) = @_;
    make_path(dirname($full));
    my $sha = Digest::SHA->new(256);
    open(my $out, '>:raw', $full) or die "$full: $!";
    my $left = $size;
    while ($left) {
        my $n = $left; $n = $pool_size - $at if $n > $pool_size - $at; $n = 1 << 20 if $n > 1 << 20;
        my $piece = substr($pool, $at, $n);
        print $out $piece; $sha->add($piece);
        $left -= $n; $at = ($at + $n) % $pool_size;
    }
    close $out or die;
    return $sha->hexdigest;
}
my @sizes = ((map { int(4096 * 64 ** rand()) } 1 .. $files), (100 << 20) x $big);
my (@v1, @v2, @small);
my ($total, $small_total, $changed_bytes, $changed) = (0, 0, 0, 0);
open(my $sums, '>', "$work/sums") or die; open(my $curl, '>', "$work/curl.cfg") or die;
open(my $unchanged, '>', "$work/unchanged") or die;
for my $i (0 .. $#sizes) {
    my $size = $sizes[$i];
    my $rel = $i < $files ? sprintf('d%02d/s%d/f%05d.bin', $i % 50, int($i / 50) % 10, $i) : sprintf('big/big%02d.vpk', $i - $files);
    my $digest = write_file("$source/v1/$rel", $size, ($i * 7919) % $pool_size);
    my $entry = { path => $rel, size => $size, sha256 => $digest, url => "https://cdn.orvex.test/v1/$rel" };
    push @v1, $entry;
    $total += $size;
    if ($i < $files) { push @small, $entry; $small_total += $size; }
    print $sums "$digest  $rel\n";
    print $curl "url = \"https://cdn.orvex.test/v1/$rel\"\noutput = \"$work/curl/$rel\"\n";
    if ($i < $files && $i % 100 == 50) {  # one small file in a hundred changes
        my $new = write_file("$source/v2/$rel", $size, ($i * 104729 + 12345) % $pool_size);
        push @v2, { path => $rel, size => $size, sha256 => $new, url => "https://cdn.orvex.test/v2/$rel" };
        $changed_bytes += $size; $changed++;
    } else {
        push @v2, $entry;
        print $unchanged "$rel\n";
    }
}
close $sums; close $curl; close $unchanged;
sub manifest {
    my ($name, $tree, $list, $size) = @_;
    my $m = { key => 'bench', name => 'Bench', version => $tree, treeHash => $tree, totalSize => $size,
              fileCount => scalar @$list, publishedAt => '2024-01-01T00:00:00Z', files => $list };
    open(my $f, '>', "$name") or die; print $f JSON::PP->new->canonical->encode($m); close $f;
}
manifest("$site/manifest-v1", 'v1', \@v1, $total);
manifest("$site/manifest-v2", 'v2', \@v2, $total);  # the changed files keep their sizes
manifest("$site/manifest-small", 'small', \@small, $small_total);
open(my $facts, '>', "$work/facts") or die;
print $facts "TOTAL=$total\nSMALL_TOTAL=$small_total\nCHANGED_FILES=$changed\nCHANGED_BYTES=$changed_bytes\nCOUNT=" . scalar(@v1) . "\n";
close $facts;
printf "pack: %d files, %.2f GiB; update: %d files changed, %.1f MiB\n", scalar @v1, $total / (1 << 30), $changed, $changed_bytes / (1 << 20);
PERL
# shellcheck disable=SC1091
. "$WORK/facts"

# The service: a loopback HTTP server (the site origin rule allows plain http there)
# that answers every GET with the manifest currently in $SITE/manifest.
cp "$SITE/manifest-v1" "$SITE/manifest"
perl - "$SITE/manifest" "$WORK/port" <<'PERL' &
use strict; use warnings; use IO::Socket::INET;
my ($manifest, $port_file) = @ARGV;
my $server = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0, Listen => 16, ReuseAddr => 1) or die;
open(my $p, '>', "$port_file.tmp") or die; print $p $server->sockport; close $p; rename("$port_file.tmp", $port_file);
while (my $client = $server->accept) {
    while (my $line = <$client>) { last if $line =~ /^\r?\n$/; }
    my $body = do { local $/; open(my $f, '<:raw', $manifest) or die; <$f> };
    print $client "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " . length($body) .
                  "\r\nConnection: close\r\n\r\n" . $body;
    close $client;
}
PERL
SERVER_PID=$!

# The CDN, with its own authority, reached through --connect-to.
"$CDN_BIN" --dir "$SOURCE" > "$WORK/cdn-ready" &
CDN_PID=$!
for _ in $(seq 200); do [ -s "$WORK/port" ] && [ -s "$WORK/cdn-ready" ] && break; sleep 0.05; done
PORT=$(cat "$WORK/port")
CA=$(perl -MJSON::PP -e 'local $/; print decode_json(<STDIN>)->{caFile}' < "$WORK/cdn-ready")
mapfile -t CONNECT < <(perl -MJSON::PP -e 'local $/; print "$_\n" for @{decode_json(<STDIN>)->{connectTo}}' < "$WORK/cdn-ready")
TRANSPORT=(--cacert "$CA")
CURL_CONNECT=()
for entry in "${CONNECT[@]}"; do TRANSPORT+=(--connect-to "$entry"); CURL_CONNECT+=(--connect-to "$entry"); done
printf '{"siteUrl":"http://127.0.0.1:%s","tf2Path":"%s","concurrency":4}' "$PORT" "$GAME" \
  > "$HOME/.config/tf.orvex.desktop/settings.json"

# File bytes the CDN has read to serve (it reads each body with pread as it sends it).
served() { awk '/^rchar:/ { print $2 }' "/proc/$CDN_PID/io"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.6f\n", b - a }'; }
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
install() {  # the reply line of a one-shot install
  { "$INVOKE" "${TRANSPORT[@]}" install_content_pack '{"key":"bench"}' 2>/dev/null || true; } | tail -n 1
}
reply_field() { perl -MJSON::PP -e 'local $/; my $r = decode_json(<STDIN>); print $r->{value}{$ARGV[0]} // ""' "$1"; }
expect_ok() { grep -q '"ok":true' <<<"$1" || { echo "install failed: $1" >&2; exit 1; }; }
clear_install() { rm -rf "$PACK" "$STAGING"; sync; }
clear_curl() { rm -rf "$WORK/curl"; sync; }
run_curl() {
  curl --parallel --parallel-max 4 --create-dirs --fail --no-progress-meter --cacert "$CA" "${CURL_CONNECT[@]}" -K "$WORK/curl.cfg"
  (cd "$WORK/curl" && sha256sum --quiet -c "$WORK/sums")
}

echo "warming the CDN's page cache and the TLS set-up ..."
clear_curl; run_curl; clear_curl

echo "fresh installs: $RUNS rounds alternating curl --parallel + sha256sum -c and orvex-invoke ..."
OVERHEAD=
for _ in $(seq "$RUNS"); do
  clear_curl
  start=$(now); run_curl; since "$start" >> "$WORK/times-curl"
  clear_install
  before=$(served)
  start=$(now); reply=$(install); since "$start" >> "$WORK/times-install"
  expect_ok "$reply"
  # What the CDN reads beyond the files themselves (request heads) in one install.
  OVERHEAD=$(( $(served) - before - TOTAL ))
done
clear_curl
T_CURL=$(median "$WORK/times-curl")
T_FRESH=$(median "$WORK/times-install")

echo "update with $CHANGED_FILES files changed: $RUNS runs, switching between the two versions, each beside its floor ..."
# The floor of an update: every reused file is hashed once after it is linked.
# The same bytes hashed by four openssl processes, the files dealt out by size.
(cd "$PACK" && perl -e '
  my @files = map { chomp; [$_, -s $_] } <STDIN>;
  my @load = (0) x 4; my @out;
  open($out[$_], ">", "$ARGV[0].$_") or die for 0 .. 3;
  for my $f (sort { $b->[1] <=> $a->[1] } @files) {
    my ($i) = sort { $load[$a] <=> $load[$b] } 0 .. 3;
    print { $out[$i] } "$f->[0]\0"; $load[$i] += $f->[1];
  }' "$WORK/hash-list" < "$WORK/unchanged")
hash_floor() {
  local start hashers=() i
  start=$(now)
  for i in 0 1 2 3; do
    (cd "$PACK" && xargs -0 openssl dgst -sha256 < "$WORK/hash-list.$i" > /dev/null) &
    hashers+=($!)
  done
  wait "${hashers[@]}"
  since "$start"
}
switch_version() {  # odd rounds go to v2, even ones back to v1: each changes the same 1 % of the files
  if [ $(($1 % 2)) -eq 1 ]; then cp "$SITE/manifest-v2" "$SITE/manifest"; else cp "$SITE/manifest-v1" "$SITE/manifest"; fi
  sync
}
# shellcheck disable=SC2016
(cd "$PACK" && xargs stat -c '%i %n' < "$WORK/unchanged") > "$WORK/inodes-before"
for round in $(seq "$RUNS"); do
  switch_version "$round"
  before=$(served)
  start=$(now); reply=$(install); since "$start" >> "$WORK/times-update"
  expect_ok "$reply"
  if [ "$round" -eq 1 ]; then
    UPDATE_SERVED=$(( $(served) - before ))
    UPDATE_REPORTED=$(reply_field downloadedBytes <<<"$reply")
    UPDATE_REUSED=$(reply_field reusedFiles <<<"$reply")
    (cd "$PACK" && xargs stat -c '%i %n' < "$WORK/unchanged") > "$WORK/inodes-after"
  fi
  hash_floor >> "$WORK/times-floor"
done
T_UPDATE=$(median "$WORK/times-update")
T_HASH=$(median "$WORK/times-floor")
# One more update, traced: the TLS connections it opens to the CDN, the times it
# opens the system's CA bundle (libcurl's built-in file), and its CPU time.
CA_BUNDLE=$(curl-config --ca 2>/dev/null || true)
[ -n "$CA_BUNDLE" ] || CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt
switch_version $((RUNS + 1))
reply=$({ /usr/bin/time -f '%U %S' -o "$WORK/update-cpu" strace -f -e trace=openat,connect -o "$WORK/update-trace" \
          "$INVOKE" "${TRANSPORT[@]}" install_content_pack '{"key":"bench"}' 2>/dev/null || true; } | tail -n 1)
expect_ok "$reply"
CDN_PORT=$(sed -n 's/^cdn\.orvex\.test:443:127\.0\.0\.1:\([0-9]*\)$/\1/p' <<<"$(printf '%s\n' "${CONNECT[@]}")" | head -n 1)
TLS_CONNECTIONS=$(grep -c "connect(.*htons(${CDN_PORT:-0})" "$WORK/update-trace" || true)
CA_READS=$(grep -c "openat(.*\"$CA_BUNDLE\"" "$WORK/update-trace" || true)
switch_version $((RUNS + 2))
reply=$({ /usr/bin/time -f '%U %S' -o "$WORK/update-cpu" "$INVOKE" "${TRANSPORT[@]}" install_content_pack '{"key":"bench"}' 2>/dev/null || true; } | tail -n 1)
expect_ok "$reply"
UPDATE_CPU=$(awk '{ printf "%.3f", $1 + $2 }' "$WORK/update-cpu")
INODES_KEPT=$(comm -12 <(sort "$WORK/inodes-before") <(sort "$WORK/inodes-after") | wc -l)
UNCHANGED=$(wc -l < "$WORK/unchanged")

echo "cancel at about half-way, then resume ..."
cp "$SITE/manifest-v1" "$SITE/manifest"
clear_install
before=$(served)
# One orvex-invoke reading request lines: the install, then a cancel once half the bytes are in.
perl - "$INVOKE" "$WORK/cancel-reply" "${TRANSPORT[@]}" <<'PERL'
use strict; use warnings; use IPC::Open2; use JSON::PP; use IO::Handle;
my ($invoke, $out, @transport) = @ARGV;
open(STDERR, '>', '/dev/null') or die;  # the log lines
my $pid = open2(my $from, my $to, $invoke, @transport);
$to->autoflush(1);
print $to encode_json({ id => 1, cmd => 'install_content_pack', args => { key => 'bench' } }), "\n";
my ($cancelled, $at) = (0, 0);
while (my $line = <$from>) {
    my $msg = decode_json($line);
    if (!$cancelled && ($msg->{event} // '') eq 'content://progress' && $msg->{payload}{phase} eq 'downloading'
        && $msg->{payload}{bytesTotal} > 0 && $msg->{payload}{bytesDone} * 2 >= $msg->{payload}{bytesTotal}) {
        $at = $msg->{payload}{bytesDone} / $msg->{payload}{bytesTotal};
        print $to encode_json({ id => 2, cmd => 'cancel_content_operation', args => { key => 'bench' } }), "\n";
        $cancelled = 1;
    }
    if (defined $msg->{id} && $msg->{id} == 1) {
        open(my $f, '>', $out) or die; printf $f "%.3f %s\n", $at, ($msg->{ok} ? 'ok' : $msg->{error}{code}); close $f;
        last;
    }
}
close $to; waitpid($pid, 0);
PERL
read -r CANCEL_AT CANCEL_CODE < "$WORK/cancel-reply"
reply=$(install)
expect_ok "$reply"
RESUME_SERVED=$(( $(served) - before ))
RESUME_FILES=$(reply_field downloadedFiles <<<"$reply")
# Both runs together read the pack once, a request head per file (at least), and
# what was sent twice; counting too few heads makes the figure larger, not smaller.
PER_REQUEST=$(( OVERHEAD / COUNT ))
RESENT=$(( RESUME_SERVED - TOTAL - PER_REQUEST * COUNT ))
[ "$RESENT" -lt 0 ] && RESENT=0
# What is sent twice is what sat in the socket buffers of the running downloads
# when the cancel dropped their connections; the receive buffer grows up to this.
RMEM_MAX=$(awk '{ print $3 }' /proc/sys/net/ipv4/tcp_rmem 2>/dev/null || echo 0)

echo "resident memory ..."
clear_install
/usr/bin/time -f '%M' -o "$WORK/rss-base" "$INVOKE" app_info > /dev/null 2>&1 || true
/usr/bin/time -f '%M' -o "$WORK/rss-install" "$INVOKE" "${TRANSPORT[@]}" install_content_pack '{"key":"bench"}' \
  > "$WORK/rss-reply" 2>/dev/null || true
expect_ok "$(tail -n 1 "$WORK/rss-reply")"
RSS_BASE=$(tail -n 1 "$WORK/rss-base")
RSS_INSTALL=$(tail -n 1 "$WORK/rss-install")

echo "fsyncs of an install of the $FILES small files: $RUNS rounds with and without them ..."
# The share of the time is what the install saves when fsync, fdatasync and syncfs
# return at once (a preloaded stub); strace only counts the calls, as it slows
# every other call more than these.
cat > "$WORK/nosync.c" <<'C'
int fsync(int fd) { (void)fd; return 0; }
int fdatasync(int fd) { (void)fd; return 0; }
int syncfs(int fd) { (void)fd; return 0; }
C
cc -O2 -shared -fPIC -o "$WORK/nosync.so" "$WORK/nosync.c"
cp "$SITE/manifest-small" "$SITE/manifest"
for _ in $(seq "$RUNS"); do
  clear_install
  start=$(now); reply=$(install); since "$start" >> "$WORK/times-small"
  expect_ok "$reply"
  clear_install
  start=$(now)
  reply=$({ LD_PRELOAD="$WORK/nosync.so" "$INVOKE" "${TRANSPORT[@]}" install_content_pack '{"key":"bench"}' 2>/dev/null || true; } | tail -n 1)
  since "$start" >> "$WORK/times-small-nosync"
  expect_ok "$reply"
  # The disk's own floor: the same files, already in memory, copied onto the same
  # volume by cp and made durable by one sync -f. Stubbing the flushes out measures
  # the install without the disk; this measures what the disk needs for the bytes.
  rm -rf "$WORK/floor"; sync
  start=$(now)
  mkdir "$WORK/floor" && cp -r "$SOURCE"/v1/d* "$WORK/floor/" && sync -f "$WORK/floor"
  since "$start" >> "$WORK/times-small-floor"
done
rm -rf "$WORK/floor"
T_FLOOR=$(median "$WORK/times-small-floor")
T_SMALL=$(median "$WORK/times-small")
T_NOSYNC=$(median "$WORK/times-small-nosync")
clear_install
strace -f -c -e trace=fsync,fdatasync,syncfs -o "$WORK/strace" \
  "$INVOKE" "${TRANSPORT[@]}" install_content_pack '{"key":"bench"}' > "$WORK/strace-reply" 2>/dev/null || true
expect_ok "$(tail -n 1 "$WORK/strace-reply")"
FSYNC_CALLS=$(awk '$NF ~ /^(fsync|fdatasync|syncfs)$/ { calls += $4 } END { print calls + 0 }' "$WORK/strace")

awk -v curl="$T_CURL" -v fresh="$T_FRESH" -v update="$T_UPDATE" -v total="$TOTAL" \
    -v changed="$CHANGED_BYTES" -v changed_files="$CHANGED_FILES" -v reported="$UPDATE_REPORTED" -v hash="$T_HASH" \
    -v update_served="$UPDATE_SERVED" -v overhead="$OVERHEAD" -v count="$COUNT" -v reused="$UPDATE_REUSED" \
    -v kept="$INODES_KEPT" -v unchanged="$UNCHANGED" -v cancel_at="$CANCEL_AT" -v cancel_code="$CANCEL_CODE" \
    -v resent="$RESENT" -v resume_files="$RESUME_FILES" -v rmem="$RMEM_MAX" -v base="$RSS_BASE" -v peak="$RSS_INSTALL" \
    -v small="$T_SMALL" -v nosync="$T_NOSYNC" -v floor="$T_FLOOR" -v calls="$FSYNC_CALLS" -v files="$FILES" \
    -v cpu="$UPDATE_CPU" -v tls="$TLS_CONNECTIONS" -v ca_reads="$CA_READS" -v ca_bundle="$CA_BUNDLE" \
    -v load="$(cut -d ' ' -f 1-3 /proc/loadavg)" 'BEGIN {
  mib = 1048576
  printf "\nfresh install (%.2f GiB)\n", total / 1073741824
  printf "  %-44s %8.3f s\n", "curl --parallel-max 4 + sha256sum -c", curl
  printf "  %-44s %8.3f s\n", "orvex-invoke install_content_pack", fresh
  printf "  install against curl + sha256sum:     %5.2fx the time (target at most 1.2)\n", fresh / curl
  printf "\nupdate with %d files changed (%.2f MiB)\n", changed_files, changed / mib
  printf "  wall %.3f s (median) = %.1f %% of the fresh install (target at most 10 %%)\n", update, 100 * update / fresh
  printf "  hashing the reused files with four openssl processes (the floor): %.3f s (median) = %.1f %% of the fresh install\n", hash, 100 * hash / fresh
  printf "  update against its floor:              %5.2fx the time (target at most 1.5)\n", update / hash
  printf "  CPU time of one update %.3f s; %d TLS connections to the CDN, %s read %d times\n", cpu, tls, ca_bundle, ca_reads
  printf "  downloadedBytes %d against %d bytes changed (%s)\n", reported, changed, reported == changed ? "equal" : "DIFFERENT"
  printf "  bytes the CDN read: %d, of which file bytes about %d (less %d request heads)\n", update_served, update_served - overhead * changed_files / count, changed_files
  printf "  reused %d files; %d of %d unchanged files kept their inode\n", reused, kept, unchanged
  printf "\ncancel at %.0f %% of the bytes (%s), then resume (%d files fetched by the resume)\n", 100 * cancel_at, cancel_code, resume_files
  printf "  bytes sent twice: %d = %.3f %% of the pack (target under 1 %%)\n", resent, 100 * resent / total
  printf "  (in the socket buffers at the cancel; a receive buffer may grow to %.0f MiB per connection)\n", rmem / mib
  printf "\nresident memory growth of an install: %.1f MiB (peak %d KiB, app_info %d KiB; target under 64 MiB)\n", (peak - base) / 1024, peak, base
  printf "\nmany small files (%d): install %.3f s, %.3f s with the flushes stubbed out\n", files, small, nosync
  printf "  fsync/fdatasync/syncfs calls: %d; their share of the install time: %.1f %%\n", calls, 100 * (small - nosync) / small
  printf "  install against no flushes:            %5.2fx the time (target at most 1.25)\n", small / nosync
  printf "  the same files copied by cp and made durable by one sync -f (the disk): %.3f s\n", floor
  printf "  install against the disk:               %5.2fx the time\n", small / floor
  printf "\nload average at the end: %s\n", load
}'
