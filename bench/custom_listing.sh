#!/usr/bin/env bash
# Listing of a synthetic custom folder against find(1) over the same tree.
#
#   bash bench/custom_listing.sh [BUILD_DIR]     (default: build)
#
# The tree: 200 entries in tf/custom, 180 folders holding 20,000 files between them
# and 20 VPKs (version 2, 5,000 paths each, with two part files each), with paths
# shared between folders and between VPKs so the conflict search has work to do.
# The listing is timed as the window runs it: a request to a running program
# (orvex-invoke reading request lines), from the request to its reply. Both sides
# run warm (each once before timing), then RUNS times each, alternating; the medians
# are compared. Target: ratio <= 2, peak resident memory < 64 MiB. A one-shot run
# of the command, program start-up included, is shown beside for information.
set -euo pipefail

build_dir=${1:-build}
tool="$build_dir/orvex-invoke"
[ -x "$tool" ] || { echo "no $tool: build first (cmake --build $build_dir)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package: time)" >&2; exit 2; }
runs=${RUNS:-7}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
game="$work/Team Fortress 2"
custom="$game/tf/custom"
mkdir -p "$custom" "$work/home/.config/tf.orvex.desktop"
printf '"GameInfo"\n{\n\tgame\t"Team Fortress 2"\n}\n' > "$game/tf/gameinfo.txt"
printf '{"tf2Path":"%s"}\n' "$game" > "$work/home/.config/tf.orvex.desktop/settings.json"

perl - "$custom" <<'PERL'
use strict; use warnings;
my $custom = shift;
sub put { my ($path, $bytes) = @_; open(my $f, '>:raw', $path) or die "$path: $!"; print $f $bytes; close $f; }
# 180 folders, 20,000 files: each has 10 shared paths, the rest its own, 3 levels deep.
my $files = 0;
for my $e (0 .. 179) {
    my $count = int(20000 / 180) + ($e < 20000 % 180 ? 1 : 0);
    my $root = sprintf("%s/entry_%03d", $custom, $e);
    for my $i (0 .. $count - 1) {
        my $rel = $i < 10 ? "materials/shared/s$i.vmt"
                          : sprintf("materials/e%03d/d%d/f%d.vtf", $e, $i % 7, $i);
        my ($dir) = $rel =~ m{^(.*)/};
        system('mkdir', '-p', "$root/$dir") unless -d "$root/$dir";
        put("$root/$rel", 'x' x ($i % 50));
        $files++;
    }
}
die "made $files files" unless $files == 20000;
# 20 VPKs: 5,000 paths each, 100 of them shared by all.
for my $v (0 .. 19) {
    my %tree;
    for my $i (0 .. 4999) {
        my ($dir, $name, $ext) = $i < 100 ? ("materials/common", "c$i", "vmt")
                                          : (sprintf("materials/v%02d/d%d", $v, $i % 13), "n$i", "vtf");
        push @{ $tree{$ext}{$dir} }, $name;
    }
    my $t = '';
    for my $ext (sort keys %tree) {
        $t .= "$ext\0";
        for my $dir (sort keys %{ $tree{$ext} }) {
            $t .= "$dir\0";
            $t .= "$_\0" . pack('VvvVVv', 0, 0, 0, 0, 0, 0xFFFF) for @{ $tree{$ext}{$dir} };
            $t .= "\0";
        }
        $t .= "\0";
    }
    $t .= "\0";
    my $name = sprintf("%s/pak%02d", $custom, $v);
    put("${name}_dir.vpk", pack('VVV', 0x55AA1234, 2, length $t) . ("\0" x 16) . $t);
    put("${name}_000.vpk", 'd' x 1000);
    put("${name}_001.vpk", 'd' x 1000);
}
PERL

export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME DBUS_SESSION_BUS_ADDRESS

# The listing as the window runs it: one running program answering request lines.
coproc INVOKE { "$tool" 2> /dev/null; }
request=0
listing() {
    request=$((request + 1))
    printf '{"id":%d,"cmd":"list_custom_entries"}\n' "$request" >&"${INVOKE[1]}"
    # sed reads the reply (a long line) in blocks, where read(1) would take a byte per call;
    # nothing else is written while a request is answered, so nothing past it is lost.
    sed -n "/^{\"id\":$request,/{p;q;}" <&"${INVOKE[0]}" > "$work/listing.json"
    [ -s "$work/listing.json" ] || { echo "orvex-invoke ended early" >&2; exit 1; }
}
plain() { find "$custom" -printf '%s\n' | awk '{ s += $1 } END { print s }' > "$work/find.txt"; }
now_us() { local t=${EPOCHREALTIME/./}; echo "$t"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

listing; plain  # warm the caches
grep -q '"ok":true' "$work/listing.json" || { echo "listing failed: $(head -c 300 "$work/listing.json")" >&2; exit 1; }
entries=$(grep -o '"kind":"' "$work/listing.json" | wc -l)
conflicts=$(grep -o '"conflictCount":[0-9]*' "$work/listing.json" | cut -d: -f2)

: > "$work/t_listing"; : > "$work/t_find"; : > "$work/t_oneshot"
for _ in $(seq "$runs"); do
    t0=$(now_us); listing; t1=$(now_us); plain; t2=$(now_us)
    "$tool" list_custom_entries > /dev/null 2>&1; t3=$(now_us)
    echo $((t1 - t0)) >> "$work/t_listing"
    echo $((t2 - t1)) >> "$work/t_find"
    echo $((t3 - t2)) >> "$work/t_oneshot"
done
exec {INVOKE[1]}>&-
wait "$INVOKE_PID" 2> /dev/null || true
listing_us=$(median < "$work/t_listing")
find_us=$(median < "$work/t_find")
oneshot_us=$(median < "$work/t_oneshot")
# Peak resident memory of a whole program run that lists once (start-up included).
peak_kib=$(/usr/bin/time -f '%M' "$tool" list_custom_entries 2>&1 > /dev/null | tail -n 1)

awk -v e="$entries" -v c="$conflicts" -v l="$listing_us" -v f="$find_us" -v o="$oneshot_us" -v m="$peak_kib" -v n="$runs" 'BEGIN {
    printf "custom listing: %d entries, %d conflicts, 20000 folder files + 20 VPKs x 5000 paths (medians of %d)\n", e, c, n
    printf "list_custom_entries      %8.1f ms\n", l / 1000
    printf "find -printf + awk       %8.1f ms\n", f / 1000
    printf "ratio                    %8.2f    (target <= 2)\n", l / f
    printf "one-shot orvex-invoke    %8.1f ms (program start-up included; ratio %.2f)\n", o / 1000, o / f
    printf "peak resident memory     %8.1f MiB (target < 64)\n", m / 1024
}'
