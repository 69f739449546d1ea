#!/bin/bash
# Runs every fuzz target of a build tree for a time each, from its seeds, and
# fails when any of them finds something.
#
#   scripts/fuzz.sh <build dir> [seconds per target] [targets at once] [name regex]
#
# Each target's fresh corpus, log and any crashing input go to
# <build dir>/fuzz-runs/<name>/; the seed folders are only read.
set -u

build=${1:?usage: fuzz.sh <build dir> [seconds] [jobs] [regex]}
# Absolute: some targets change their working directory.
build=$(cd "$build" && pwd) || exit 1
seconds=${2:-60}
jobs=${3:-1}
only=${4:-.}
list="$build/fuzz-targets.txt"
runs="$build/fuzz-runs"

if [[ ! -s $list ]]; then
    echo "fuzz: no fuzz targets in $build (is clang++ installed?)" >&2
    exit 1
fi
mkdir -p "$runs"

# One target: its summary line goes to <dir>/summary.
run_one() {
    local name=$1 bin=$2 seeds=$3 max_len=$4 args=$5
    local dir="$runs/$name"
    rm -rf "$dir"
    mkdir -p "$dir/corpus"
    # In its own folder: some targets leave files in the working directory.
    # shellcheck disable=SC2086  # args are separate flags
    (cd "$dir" && exec "$bin" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len="$max_len" \
        -print_final_stats=1 -artifact_prefix="$dir/" $args "$dir/corpus" "$seeds" >"$dir/log" 2>&1)
    local rc=$?
    local execs cov
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -n 1 | cut -d' ' -f2)
    local verdict=clean
    if [[ $rc -ne 0 ]] || ls "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* >/dev/null 2>&1; then
        verdict="FINDING (exit $rc, see $dir/log)"
    fi
    printf '%-28s %12s execs  cov %6s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "$verdict" >"$dir/summary"
    [[ $verdict == clean ]]
}

names=()
while IFS=$'\t' read -r name bin seeds max_len args; do
    [[ -z $name || ! $name =~ $only ]] && continue
    names+=("$name")
    while (($(jobs -rp | wc -l) >= jobs)); do
        wait -n
    done
    echo "fuzz: $name for ${seconds}s"
    run_one "$name" "$bin" "$seeds" "$max_len" "$args" &
done <"$list"
wait

failed=0
echo
for name in "${names[@]}"; do
    summary="$runs/$name/summary"
    if [[ -s $summary ]]; then
        cat "$summary"
        grep -q ' clean$' "$summary" || failed=1
    else
        echo "$name: no result"
        failed=1
    fi
done
if ((failed)); then
    echo "fuzz: findings above" >&2
    exit 1
fi
echo "fuzz: ${#names[@]} targets clean"
