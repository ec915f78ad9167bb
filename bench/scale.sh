#!/usr/bin/env bash
# The scale section: queries whose cost once grew with the product of two sizes (joined files held
# whole, long `in` lists, inequality joins, many groups, distinct sets per group, a whole sort),
# each run as one whole process by Velmarin and by peer A limited to two threads, side by side in
# one run, their answers compared. Takes a few minutes; never part of the tests.
#
# usage: bench/scale.sh [-n RUNS] [JOB ...]     (default: every job, 3 runs each after one warm-up)
# environment:
#   VELMARIN   the program (default: the optimised build of this clone, built when needed)
#   PEER_A     peer A's command-line front end, as ../shared/bench/setup.sh builds it under
#              ${XDG_CACHE_HOME:-$HOME/.cache}/velmarin-bench/bin; without it Velmarin runs alone
#   DATA       data folder (default ${XDG_CACHE_HOME:-$HOME/.cache}/velmarin-bench/data); missing
#              files are made by bench/gen.py and bench/scale_gen.py (seeded)
#   OUT        outputs (default: a temporary folder, removed at the end)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=3
while getopts "n:h" o; do
  case "$o" in
    n) runs=$OPTARG ;;
    *) sed -n '2,15p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

cache=${XDG_CACHE_HOME:-$HOME/.cache}/velmarin-bench
data=${DATA:-$cache/data}
peer=${PEER_A:-}
source "$here/prepare.sh"

mkdir -p "$data"
for n in 1e6 5e6; do [ -f "$data/fact_$n.csv" ] || python3 "$here/gen.py" "$n" "$data" > /dev/null; done
python3 "$here/scale_gen.py" "$data"
F1=$data/fact_1e6.csv F5=$data/fact_5e6.csv DIM=$data/dim.csv ORD=$data/orders_3e6.csv
CUS=$data/customers.csv KEYS=$data/keys_2e6.csv BANDS=$data/bands_1e4.csv
in1000=$(cat "$data/inlist_1000.txt")
in5000=$(cat "$data/inlist_5000.txt")

all=(J1 J2 J3 J4 I0 I1 I2 R1 G1 G2 G3 S1)
declare -A what=(
  [J1]="fact 1e6 joined to dim: count(*)"
  [J2]="J1 with the files swapped (fact 1e6 held whole)"
  [J3]="orders 3e6 first, customers joined: count, sum per region"
  [J4]="J3 with the files swapped (orders 3e6 held whole)"
  [I0]="keys 2e6: count(*), no condition"
  [I1]="I0 where v in (1,000 ints)"
  [I2]="I0 where v in (5,000 ints)"
  [R1]="fact 1e6 x bands 1e4 on lo <= price < hi, where id < 20000"
  [G1]="keys 2e6 group by int k (1e6 groups): count, sum"
  [G2]="keys 2e6 group by text kt (1e6 groups): count, sum"
  [G3]="keys 2e6: count(distinct v) in each of 1e6 groups"
  [S1]="fact 5e6 order by price, every row written"
)
# Velmarin's query, then peer A's, of a job; peer A writes big answers through its CSV writer.
vquery() {
  case "$1" in
    J1) echo "select count(*) from '$F1' f join '$DIM' d on d.cat = f.cat" ;;
    J2) echo "select count(*) from '$DIM' d join '$F1' f on f.cat = d.cat" ;;
    J3) echo "select c.region, count(*), sum(o.qty) from '$ORD' o join '$CUS' c on c.customer = o.customer group by c.region" ;;
    J4) echo "select c.region, count(*), sum(o.qty) from '$CUS' c join '$ORD' o on o.customer = c.customer group by c.region" ;;
    I0) echo "select count(*) from '$KEYS'" ;;
    I1) echo "select count(*) from '$KEYS' where v in ($in1000)" ;;
    I2) echo "select count(*) from '$KEYS' where v in ($in5000)" ;;
    R1) echo "select count(*), sum(b.band) from '$F1' a join '$BANDS' b on b.lo <= a.price and b.hi > a.price where a.id < 20000" ;;
    G1) echo "select k, count(*), sum(v) from '$KEYS' group by k" ;;
    G2) echo "select kt, count(*), sum(v) from '$KEYS' group by kt" ;;
    G3) echo "select k, count(distinct v) from '$KEYS' group by k" ;;
    S1) echo "select id, price from '$F5' order by price" ;;
  esac
}
pquery() {
  local f1="read_csv('$F1')" dim="read_csv('$DIM')" ord="read_csv('$ORD')" cus="read_csv('$CUS')"
  local keys="read_csv('$KEYS')" bands="read_csv('$BANDS')" f5="read_csv('$F5')"
  case "$1" in
    J1) echo "select count(*) from $f1 f join $dim d on d.cat = f.cat" ;;
    J2) echo "select count(*) from $dim d join $f1 f on f.cat = d.cat" ;;
    J3) echo "select c.region, count(*), sum(o.qty) from $ord o join $cus c on c.customer = o.customer group by c.region" ;;
    J4) echo "select c.region, count(*), sum(o.qty) from $cus c join $ord o on o.customer = c.customer group by c.region" ;;
    I0) echo "select count(*) from $keys" ;;
    I1) echo "select count(*) from $keys where v in ($in1000)" ;;
    I2) echo "select count(*) from $keys where v in ($in5000)" ;;
    R1) echo "select count(*), sum(b.band) from $f1 a join $bands b on b.lo <= a.price and b.hi > a.price where a.id < 20000" ;;
    G1) echo "copy (select k, count(*), sum(v) from $keys group by k) to '/dev/stdout' (header)" ;;
    G2) echo "copy (select kt, count(*), sum(v) from $keys group by kt) to '/dev/stdout' (header)" ;;
    G3) echo "copy (select k, count(distinct v) from $keys group by k) to '/dev/stdout' (header)" ;;
    S1) echo "copy (select id, price from $f5 order by price) to '/dev/stdout' (header)" ;;
  esac
}

# "seconds MiB" of the median run (by time) of RUNS runs after one warm-up; the answer of the
# last run stays in OUTFILE.
measure() { # OUTFILE CMD...
  local outfile=$1 i
  shift
  "$@" > "$outfile" 2> "$outfile.err" < /dev/null || { echo "failed"; return; }
  : > "$outfile.times"
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %M" -a -o "$outfile.times" "$@" > "$outfile" 2> "$outfile.err" < /dev/null ||
      { echo "failed"; return; }
  done
  sort -n "$outfile.times" | awk '{ t[NR] = $1; m[NR] = $2 } END { i = int((NR + 1) / 2); printf "%.2f %.0f\n", t[i], m[i] / 1024 }'
}

# The answers agree when the rows, numbers compared to 9 significant digits, are the same
# multiset; a sorted job's answer must also be in order of its last column. Velmarin writes no
# header over the one row of a query of aggregates alone.
same() { # JOB VELMARIN-OUT PEER-OUT
  python3 - "$@" << 'EOF'
import sys
job, a, b = sys.argv[1:]
def rows(path, header=True):
    lines = open(path).read().splitlines()[1 if header else 0:]
    out = []
    for line in lines:
        cells = []
        for c in line.split(","):
            try:
                cells.append(f"{float(c):.9g}")
            except ValueError:
                cells.append(c)
        out.append(tuple(cells))
    return out
ra, rb = rows(a, job not in ("J1", "J2", "I0", "I1", "I2", "R1")), rows(b)
ok = sorted(ra) == sorted(rb)
if job == "S1":
    last = [float(r[-1]) for r in ra]
    ok = ok and all(x <= y for x, y in zip(last, last[1:]))
print("equal" if ok else f"DIFFER ({len(ra)} and {len(rb)} rows)")
EOF
}

jobs_run=("$@")
((${#jobs_run[@]})) || jobs_run=("${all[@]}")
have_peer=0
[ -n "$peer" ] && [ -x "$peer" ] && have_peer=1
cat "$F1" "$F5" "$ORD" "$CUS" "$KEYS" "$BANDS" "$DIM" > /dev/null # a warm page cache for both
echo "Velmarin $("$VELMARIN" -v); peer A $([ $have_peer = 1 ] && "$peer" -v || echo "missing"), 2 threads;" \
  "median of $runs runs after a warm-up; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| job | what | Velmarin s / MiB | peer A s / MiB | ratio | answers |"
echo "|---|---|---|---|---|---|"
for job in "${jobs_run[@]}"; do
  v=$(measure "$out/$job.v.csv" "$VELMARIN" -g -c "$(vquery "$job")")
  p="" ratio="" check=""
  if [ $have_peer = 1 ]; then
    p=$(measure "$out/$job.p.csv" "$peer" -t 2 "$(pquery "$job")")
    if [ "$v" != failed ] && [ "$p" != failed ]; then
      ratio=$(awk -v a="${v% *}" -v b="${p% *}" 'BEGIN { printf "%.2f", a / b }')
      check=$(same "$job" "$out/$job.v.csv" "$out/$job.p.csv")
    fi
  fi
  echo "| $job | ${what[$job]} | ${v/ / \/ } | ${p/ / \/ } | $ratio | $check |"
done
