#!/usr/bin/env bash
# The tool end to end: orvolog-format (Release, preset "bench") on a
# generated file of a million records of the examples' mix
# (examples/records.jsonl with examples/orvolog.toml, times one second apart
# per round), output to /dev/null, with -j 1 pinned to one core and with
# -j N on N cores that include that one (so a busy core outside them cannot
# make -j N look better than it is), next to `jq -c .` on the same file
# pinned to the same core, and next to N runs of -j 1 at once, one per core
# of the same N, each on an Nth of the file (what the machine itself gains
# from N cores); and, with -j 1 on that core, each output form and --grep
# next to the line form. Prints records/s,
# MB/s, peak RSS and the ratios (median of the repetitions' wall times):
#   scripts/bench-tool.sh [CORE] [REPETITIONS] [N ...]
# Then --merge of the file split into two halves (every other record to
# each) next to reading the two in turn, at -j 1 on CORE and at each -j N.
# Then standard input and the gzip, zstd, xz and bzip2 forms of the file at
# each -j N, next to what reads or decodes them alone to /dev/null (cat,
# zcat, zstdcat, xzcat, bzcat on the first of the same cores): the ratio to
# that, and to the plain file at the same -j N.
# CORE defaults to 0, REPETITIONS to 3, the Ns to 2, 4, 8 and every core
# (those beyond the machine's cores are left out); -j N runs on the N cores
# from CORE on, or the last N when those would pass the last core. The file is
# kept in build-bench/tool-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
cores=$(nproc)
core="${1:-0}"
repetitions="${2:-3}"
shift $(( $# > 2 ? 2 : $# ))
jobs=("$@")
if [ ${#jobs[@]} -eq 0 ]; then
  for n in 2 4 8; do [ "$n" -lt "$cores" ] && jobs+=("$n"); done
  jobs+=("$cores")
fi
bash scripts/install-deps.sh jq time
cmake --preset bench > /dev/null
cmake --build --preset bench -j 8 --target orvolog-format orvoSampleL10n storemanBundle > /dev/null

folder=build-bench/tool-bench
records="$folder/records-1m.jsonl"
mkdir -p "$folder"
if [ ! -s "$records" ]; then
  python3 - examples/records.jsonl "$records" <<'PY'
import re, sys
mix = open(sys.argv[1], encoding="utf-8").read().splitlines()
time = re.compile(r'"time": (\d+)')
with open(sys.argv[2], "w", encoding="utf-8") as out:
    for i in range(1_000_000):
        shift = (i // len(mix)) * 1000  # each round of the mix a second later
        out.write(time.sub(lambda m: f'"time": {int(m.group(1)) + shift}', mix[i % len(mix)], count=1) + "\n")
PY
fi

tool=(build-bench/bin/orvolog-format -c build-bench/examples/orvolog.toml -z UTC)
export LC_ALL=C.UTF-8

# "seconds peak-KB", one line each, of runs that alternate round by round
# (so that the machine's drift from one minute to the next falls on all of
# them alike): measure RUN ["||" RUN]..., each RUN being CPUS COMMAND...
# [";;" COMMAND...]...: a command on the cores CPUS ("13", "0-14"), or
# several commands at once, each on a core of its own (the first on the
# first core of CPUS, and so on). The seconds are the median of the
# repetitions, each started straight from this measuring process, pinned
# by the affinity it inherits, and timed with the nanosecond clock from its
# start to the end of its last command. (Timing `date`, `/usr/bin/time` and
# `taskset` processes around each run, as this script once did, added about
# 4 ms to every run: a twentieth of a run of 0.1 s.) The peak RSS, of a
# single command only (0 for several), is that of one more run under
# /usr/bin/time: a child started from Python would count Python's own pages
# too.
measure() {
  python3 - "$repetitions" "$folder/time.txt" "$@" <<'PY'
import os, sys, time
repetitions, rss = int(sys.argv[1]), sys.argv[2]
runs = [[[]]]  # each run: its cores, then its commands
for word in sys.argv[3:]:
    if word == "||":
        runs.append([[]])
    elif word == ";;":
        runs[-1].append([])
    else:
        runs[-1][-1].append(word)
null = os.open(os.devnull, os.O_WRONLY)
quiet = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]

def cores(cpus):
    first, _, last = cpus.partition("-")
    return range(int(first), int(last or first) + 1)

def run(on, argvs):
    began = time.perf_counter_ns()
    pids = []
    for i, argv in enumerate(argvs):
        os.sched_setaffinity(0, on if len(argvs) == 1 else [on[i]])
        pids.append(os.posix_spawnp(argv[0], argv, os.environ, file_actions=quiet))
    for argv, pid in zip(argvs, pids):
        _, status = os.waitpid(pid, 0)
        if os.waitstatus_to_exitcode(status) not in (0, 1):  # 1: some record was reported
            sys.exit(f"bench-tool: {' '.join(argv)} failed")
    return time.perf_counter_ns() - began

plans = [(cores(first[0]), [first[1:]] + rest) for first, *rest in runs]
walls = [[] for _ in plans]
for _ in range(repetitions):
    for wall, (on, argvs) in zip(walls, plans):
        wall.append(run(on, argvs))
for wall, (on, argvs) in zip(walls, plans):
    kb = "0"
    if len(argvs) == 1:
        run(on, [["/usr/bin/time", "-f", "%M", "-o", rss] + argvs[0]])
        kb = open(rss).read().split()[-1]
    print(f"{sorted(wall)[(repetitions - 1) // 2] / 1e9:.4f} {kb}")
PY
}

# The N cores of -j N: from CORE on, moved back to end at the last core, so
# that CORE is always one of them.
span() {
  local n="$1" first="$core"
  [ $(( first + n )) -le "$cores" ] || first=$(( cores - n ))
  printf '%s\n' "$first-$(( first + n - 1 ))"
}

# The words of a run for measure: N runs of -j 1 at once on the cores of
# span N, each on an Nth of the file (cut at newlines, kept in the bench
# folder): the machine's own gain from N cores for the same work, with
# nothing shared but the hardware.
separately() {
  local n="$1" parts="$folder/parts-$1" part first=1
  if [ ! -d "$parts" ] || [ "$records" -nt "$parts" ]; then
    rm -rf "$parts" "$parts.new"
    mkdir -p "$parts.new"
    split -n "l/$n" -d -a 3 "$records" "$parts.new/"
    mv "$parts.new" "$parts"
  fi
  span "$n"
  for part in "$parts"/*; do
    [ "$first" = 1 ] || printf '%s\n' ";;"
    first=0
    printf '%s\n' "${tool[@]}" -j 1 "$part"
  done
}

# The lines of -j N are the lines of -j 1.
single=$("${tool[@]}" -j 1 "$records" | md5sum)
several=$("${tool[@]}" -j "$cores" "$records" | md5sum)
[ "$single" = "$several" ] || { echo "bench-tool: -j $cores gives other lines than -j 1" >&2; exit 1; }

results="$folder/results.txt"
: > "$results"
measure "$core" jq -c . "$records" "||" "$core" "${tool[@]}" -j 1 "$records" |
  paste -d ' ' <(printf '%s\n' "jq 1" "orvolog-format 1") - >> "$results"
# The output forms and --grep (a pattern that most bodies lack, so the
# search runs to each body's end), one run of each after the other, round by
# round.
forms=("-O json" "-O json-seq" "-O csv" "-g Q")
formRuns=("$core" "${tool[@]}" -j 1 "$records")
for form in "${forms[@]}"; do
  read -ra words <<< "$form"
  formRuns+=("||" "$core" "${tool[@]}" -j 1 "${words[@]}" "$records")
done
measure "${formRuns[@]}" | paste -d ' ' <(printf '%s\n' "line" "${forms[@]// /_}") - > "$folder/forms.txt"

for n in "${jobs[@]}"; do
  [ "$n" -le "$cores" ] || continue
  mapfile -t alone < <(separately "$n")
  measure "$(span "$n")" "${tool[@]}" -j "$n" "$records" "||" "${alone[@]}" |
    paste -d ' ' <(printf '%s\n' "orvolog-format $n" "separately $n") - >> "$results"
done

python3 - "$results" "$(stat -c %s "$records")" <<'PY'
import sys
size = int(sys.argv[2])
rows = [line.split() for line in open(sys.argv[1])]
rows = [(name, int(n), float(seconds), int(kb)) for name, n, seconds, kb in rows]
jq = next(seconds for name, n, seconds, kb in rows if name == "jq")
single = next(seconds for name, n, seconds, kb in rows if name != "jq" and n == 1)
print(f"1,000,000 records, {size / 1e6:.1f} MB, output to /dev/null")
print(f"{'run':<22}{'records/s':>12}{'MB/s':>9}{'peak RSS MB':>13}{'x jq':>7}{'x -j 1':>8}{'/ N':>6}")
names = {"jq": lambda n: "jq -c .", "orvolog-format": lambda n: f"orvolog-format -j {n}",
         "separately": lambda n: f"  {n} x -j 1, 1/{n} each"}
for name, n, seconds, kb in rows:
    gain = single / seconds if name != "jq" else None
    print(f"{names[name](n):<22}{1e6 / seconds:>12,.0f}{size / 1e6 / seconds:>9.0f}"
          + (f"{kb / 1024:>13.1f}" if kb else f"{'':>13}") + f"{jq / seconds:>7.1f}"
          + (f"{gain:>8.2f}{gain / n:>6.2f}" if gain else ""))
PY

python3 - "$folder/forms.txt" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1])]
line = float(rows[0][1])
print(f"\n{'-j 1':<22}{'records/s':>12}{'peak RSS MB':>13}{'x line':>8}")
for name, seconds, kb in rows:
    shown = "the line form" if name == "line" else name.replace("_", " ")
    print(f"{shown:<22}{1e6 / float(seconds):>12,.0f}{int(kb) / 1024:>13.1f}{float(seconds) / line:>8.2f}")
PY

# --merge of the file split into two (every other record to each, kept in
# the bench folder) next to the two read one after the other, at -j 1 on
# CORE and at each -j N: the ratio merge / in turn.
halves=("$folder/half-a.jsonl" "$folder/half-b.jsonl")
if [ ! -s "${halves[1]}" ] || [ "$records" -nt "${halves[1]}" ]; then
  awk -v a="${halves[0]}.new" -v b="${halves[1]}.new" '{ print > (NR % 2 ? a : b) }' "$records"
  mv "${halves[0]}.new" "${halves[0]}"
  mv "${halves[1]}.new" "${halves[1]}"
fi
[ "$("${tool[@]}" -j 1 -m "${halves[@]}" 2> /dev/null | md5sum)" = "$("${tool[@]}" -j "$cores" -m "${halves[@]}" 2> /dev/null | md5sum)" ] ||
  { echo "bench-tool: -m -j $cores gives other lines than -m -j 1" >&2; exit 1; }
merges="$folder/merges.txt"
: > "$merges"
for n in 1 "${jobs[@]}"; do
  [ "$n" -le "$cores" ] || continue
  on=$core
  [ "$n" = 1 ] || on=$(span "$n")
  measure "$on" "${tool[@]}" -j "$n" -m "${halves[@]}" "||" "$on" "${tool[@]}" -j "$n" "${halves[@]}" |
    paste -d ' ' <(printf '%s\n' "merge $n" "turn $n") - >> "$merges"
done
python3 - "$merges" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1])]
print()
print(f"{'two halves at -j N':<26}{'merge s':>9}{'in turn s':>11}{'x in turn':>11}{'peak RSS MB':>13}")
for merge, turn in zip(rows[0::2], rows[1::2]):
    seconds, inTurn = float(merge[2]), float(turn[2])
    print(f"{'--merge -j ' + merge[1]:<26}{seconds:>9.3f}{inTurn:>11.3f}{seconds / inTurn:>11.2f}"
          + f"{int(merge[3]) / 1024:>13.1f}")
PY

# Standard input and the compressed files: the same lines as the plain file.
declare -A decoder=([stdin]=cat [gz]=zcat [zst]=zstdcat [xz]=xzcat [bz2]=bzcat)
declare -A compressor=([gz]="gzip -c" [zst]="zstd -q -c" [xz]="xz -T4 -c" [bz2]="bzip2 -c")
for kind in gz zst xz bz2; do
  [ -s "$records.$kind" ] && [ "$records.$kind" -nt "$records" ] || ${compressor[$kind]} "$records" > "$records.$kind"
  [ "$("${tool[@]}" -j "$cores" "$records.$kind" | md5sum)" = "$single" ] ||
    { echo "bench-tool: the $kind file gives other lines than the plain one" >&2; exit 1; }
done
[ "$("${tool[@]}" -j "$cores" < "$records" | md5sum)" = "$single" ] ||
  { echo "bench-tool: standard input gives other lines than the file" >&2; exit 1; }
inputs="$folder/inputs.txt"
: > "$inputs"
for n in "${jobs[@]}"; do
  [ "$n" -le "$cores" ] || continue
  first=$(span "$n")
  first=${first%-*}
  for kind in stdin gz zst xz bz2; do
    if [ "$kind" = stdin ]; then
      measure "$(span "$n")" sh -c "exec ${tool[*]} -j $n < $records" "||" "$first" sh -c "exec cat < $records"
    else
      measure "$(span "$n")" "${tool[@]}" -j "$n" "$records.$kind" "||" "$first" "${decoder[$kind]}" "$records.$kind"
    fi | paste -d ' ' <(printf '%s\n' "$kind $n" "alone $n") - >> "$inputs"
  done
done
python3 - "$results" "$inputs" <<'PY'
import sys
plain = {int(n): float(seconds) for name, n, seconds, kb in (line.split() for line in open(sys.argv[1]))
         if name == "orvolog-format"}
rows = [line.split() for line in open(sys.argv[2])]
names = {"stdin": "standard input (cat)", "gz": "gzip (zcat)", "zst": "zstd (zstdcat)", "xz": "xz (xzcat)",
         "bz2": "bzip2 (bzcat)"}
print()
print(f"{'input at -j N':<26}{'seconds':>9}{'alone s':>9}{'x alone':>9}{'x plain':>9}{'peak RSS MB':>13}")
for tool, own in zip(rows[0::2], rows[1::2]):
    kind, n = tool[0], int(tool[1])
    seconds, mine = float(tool[2]), float(own[2])
    print(f"{names[kind] + f' -j {n}':<26}{seconds:>9.3f}{mine:>9.3f}{mine / seconds:>9.2f}"
          + f"{plain[n] / seconds:>9.2f}{int(tool[3]) / 1024:>13.1f}")
PY
