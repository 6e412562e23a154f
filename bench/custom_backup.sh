#!/usr/bin/env bash
# Backup and restore of a synthetic 1 GiB custom folder against zip(1) and unzip(1)
# over the same tree in the same run. Not a test: it prints figures and never fails
# on them.
#
#   bash bench/custom_backup.sh [BUILD_DIR]      (default: build)
#   RUNS=3 bash bench/custom_backup.sh build
#
# The tree (about 1 GiB): 24 VPKs of 32 MiB and 150 VTFs of 1 MiB of random bytes,
# which the backup stores as they are, and 20,000 small text files (cfg, res, vmt,
# txt; 1 to 9 KiB) that it deflates. zip runs with the same choice (-n for the
# stored extensions) at its default level, 6, as the backup does.
#
# backup_custom_folder and restore_custom_backup run as one-shot orvex-invoke
# commands, program start-up included. The restore's time includes its checks of the
# archive, the extraction, the flush to disk and the swap; old snapshots are removed
# between runs, outside the timing. zip and unzip write into folders of their own.
# Every timed step starts after a sync, outside the timing: a flush of ours must not
# pay for the data the step before it left in memory (zip's archive, say).
# Both sides run once to warm the caches, then RUNS times each, alternating; the
# medians are compared. Resident memory growth is the peak of a run less the peak of
# a run of app_info (the program's own start-up).
#
# Targets: backup at least as fast as zip -r, restore at least as fast as unzip,
# resident memory growth under 64 MiB. Needs zip, unzip (Debian packages of those
# names), Perl and /usr/bin/time (package time); about 4 GiB of space under $TMPDIR.
set -euo pipefail

build_dir=${1:-build}
tool="$build_dir/orvex-invoke"
[ -x "$tool" ] || { echo "no $tool: build first (cmake --build $build_dir)" >&2; exit 2; }
for t in zip unzip perl /usr/bin/time; do
    command -v "$t" > /dev/null || { echo "needs $t (apt-get install zip unzip time)" >&2; exit 2; }
done
runs=${RUNS:-3}
tool=$(realpath "$tool")

work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-backup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
game="$work/Team Fortress 2"
tf="$game/tf"
mkdir -p "$tf/custom" "$tf/custom_disabled" "$work/home/.config/tf.orvex.desktop"
printf '"GameInfo"\n{\n\tgame\t"Team Fortress 2"\n}\n' > "$tf/gameinfo.txt"
printf '{"tf2Path":"%s"}\n' "$game" > "$work/home/.config/tf.orvex.desktop/settings.json"

echo "building the tree..." >&2
head -c $((32 << 20)) /dev/urandom > "$work/random"
for v in $(seq -w 0 23); do
    dir="$tf/custom/pak$((10#$v % 6))"
    mkdir -p "$dir"
    # Each VPK differs in its first bytes, so nothing could be shared between them.
    { printf 'vpk %s' "$v"; tail -c +10 "$work/random"; } > "$dir/pak${v}_dir.vpk"
done
mkdir -p "$tf/custom/skins/materials"
for i in $(seq 0 149); do
    { printf 'vtf %d' "$i"; head -c $((1 << 20)) "$work/random" | tail -c +7; } > "$tf/custom/skins/materials/t$i.vtf"
done
rm "$work/random"
perl - "$tf" <<'PERL'
use strict; use warnings;
my $tf = shift;
my @ext = qw(cfg res vmt txt);
my @words = qw(bind alias echo "HudHealth" "xpos" "ypos" "wide" "tall" "visible" "enabled" $basetexture
               $bumpmap "LightmappedGeneric" "VertexLitGeneric" "fgcolor" "bgcolor" "font" "labelText");
srand(7);
for my $i (0 .. 19999) {
    my $top = $i % 10 == 0 ? "custom_disabled" : "custom";
    my $dir = sprintf("%s/%s/text%02d/sub%d", $tf, $top, $i % 40, $i % 7);
    system('mkdir', '-p', $dir) unless -d $dir;
    my $size = 1024 + int(rand(8192));
    my $text = '';
    $text .= $words[int(rand(@words))] . ($i % 3 ? "\t" : " ") . int(rand(1000)) . "\n" while length($text) < $size;
    open(my $f, '>', sprintf("%s/f%05d.%s", $dir, $i, $ext[$i % 4])) or die $!;
    print $f $text;
    close $f;
}
PERL
tree_bytes=$(du -sb "$tf/custom" "$tf/custom_disabled" | awk '{ s += $1 } END { print s }')

export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME DBUS_SESSION_BUS_ADDRESS
backup_zip="$work/ours.zip"
now_us() { local t=${EPOCHREALTIME/./}; echo "$t"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ok_or_die() { grep -q '"ok":true' "$1" || { echo "$2 failed: $(head -c 400 "$1")" >&2; exit 1; }; }

ours_backup() {
    "$tool" backup_custom_folder "{\"dest\":\"$backup_zip\",\"includeOrvexPacks\":false}" > "$work/reply" 2> /dev/null || true
    ok_or_die "$work/reply" backup_custom_folder
}
zip_backup() {
    rm -f "$work/plain.zip"
    (cd "$tf" && zip -q -r -n .vpk:.vtf:.mp3:.ogg:.bsp:.zip:.bz2 "$work/plain.zip" custom custom_disabled)
}
ours_restore() {
    rm -rf "$tf/orvex_staging/pre-restore"
    sync
    local t0; t0=$(now_us)
    "$tool" restore_custom_backup "{\"path\":\"$backup_zip\"}" > "$work/reply" 2> /dev/null || true
    echo $(($(now_us) - t0)) >> "$work/t_restore"
    ok_or_die "$work/reply" restore_custom_backup
}
unzip_restore() {
    rm -rf "$work/unzipped"
    sync
    local t0; t0=$(now_us)
    unzip -q "$work/plain.zip" -d "$work/unzipped"
    echo $(($(now_us) - t0)) >> "$work/t_unzip"
}

echo "warming up..." >&2
ours_backup; zip_backup
: > "$work/t_restore"; : > "$work/t_unzip"
ours_restore; unzip_restore
: > "$work/t_backup"; : > "$work/t_zip"; : > "$work/t_restore"; : > "$work/t_unzip"
for run in $(seq "$runs"); do
    echo "run $run of $runs..." >&2
    sync; t0=$(now_us); ours_backup; t1=$(now_us)
    sync; t2=$(now_us); zip_backup; t3=$(now_us)
    echo $((t1 - t0)) >> "$work/t_backup"
    echo $((t3 - t2)) >> "$work/t_zip"
    ours_restore
    unzip_restore
done

# Peak resident memory: one run of each command, and of app_info for the start-up.
peak() { /usr/bin/time -f '%M' "$tool" "$@" 2>&1 > /dev/null | tail -n 1; }
base_kib=$(peak app_info)
backup_kib=$(peak backup_custom_folder "{\"dest\":\"$backup_zip\",\"includeOrvexPacks\":false}")
rm -rf "$tf/orvex_staging/pre-restore"
restore_kib=$(peak restore_custom_backup "{\"path\":\"$backup_zip\"}")

files=$(find "$tf/custom" "$tf/custom_disabled" -type f | wc -l)
awk -v n="$runs" -v bytes="$tree_bytes" -v files="$files" \
    -v b="$(median < "$work/t_backup")" -v z="$(median < "$work/t_zip")" \
    -v r="$(median < "$work/t_restore")" -v u="$(median < "$work/t_unzip")" \
    -v ours_size="$(stat -c %s "$backup_zip")" -v zip_size="$(stat -c %s "$work/plain.zip")" \
    -v base="$base_kib" -v bm="$backup_kib" -v rm="$restore_kib" 'BEGIN {
    printf "custom folder backup: %d files, %.0f MiB (medians of %d)\n", files, bytes / 1048576, n
    printf "backup_custom_folder     %8.2f s   archive %.0f MiB\n", b / 1e6, ours_size / 1048576
    printf "zip -r -n ...            %8.2f s   archive %.0f MiB\n", z / 1e6, zip_size / 1048576
    printf "backup speed vs zip      %8.2f x   (target >= 1)\n", z / b
    printf "restore_custom_backup    %8.2f s   (checks, extraction, flush, swap)\n", r / 1e6
    printf "unzip                    %8.2f s\n", u / 1e6
    printf "restore speed vs unzip   %8.2f x   (target >= 1)\n", u / r
    printf "resident memory growth   %8.1f MiB backup, %.1f MiB restore (target < 64; start-up %.1f MiB)\n",
           (bm - base) / 1024, (rm - base) / 1024, base / 1024
}'
