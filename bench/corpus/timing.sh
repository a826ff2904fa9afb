# Shared by the compare scripts: `timeit command...` prints the median wall-clock seconds of
# $runs runs after one warm-up run; output of the command is discarded.
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

timeit() {
    "$@" >/dev/null 2>&1
    for _ in $(seq "$runs"); do
        local t0 t1
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s.%N)
        echo "$t1 - $t0" | bc -l
    done | median
}
