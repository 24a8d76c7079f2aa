#!/usr/bin/env bash
# Following under load: a busy writer and log rotation. A writer appends
# RATE records a second to app.jsonl, each record one write (as a logger
# writes), for SECONDS seconds; every PERIOD seconds the file is rotated:
# - copytruncate (logrotate's): copied to app.jsonl.1 and truncated, so
#   what a follower has not read when the truncation comes is lost to it;
# - rename: renamed to app.jsonl.1 and made anew; the writer opens the new
#   file when it sees the rename (within half a millisecond, as a logger
#   told by a signal), and a follower reads the old file to its end first;
# - both: one and then the other.
# Meanwhile orvolog-format -F (Release, preset "bench"), orvolog-format -F
# -j 4 and tail -F follow the file. Prints for each the records lost and
# read twice, in how many gaps records were lost, its reports of lines
# that are not valid JSON (a read that went on at the old position in the
# new file), its peak RSS and the processor time it took:
#   scripts/follow-load.sh [SECONDS] [RATE] [PERIOD] [ROTATION]
# Defaults: 60 s, 50000 records/s, 3 s, copytruncate. The files are kept in
# build-bench/follow-load/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
rate="${2:-50000}"
period="${3:-3}"
rotation="${4:-copytruncate}"
case "$rotation" in copytruncate|rename|both) ;; *) echo "ROTATION: copytruncate, rename or both" >&2; exit 2 ;; esac
cmake --preset bench > /dev/null
cmake --build --preset bench -j 8 --target orvolog-format > /dev/null
folder=build-bench/follow-load
rm -rf "$folder"
mkdir -p "$folder"

python3 - "$PWD/build-bench/bin/orvolog-format" "$folder" "$seconds" "$rate" "$period" "$rotation" <<'PY'
import os, re, shutil, subprocess, sys, time

tool, folder, seconds, rate, period = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
rotation = sys.argv[6]
log = os.path.join(folder, "app.jsonl")
open(log, "w").close()

# The writer: record i is due at i / rate seconds; each goes out in a write
# of its own, through a descriptor opened to append (it writes on at the
# new end after a truncation, as a logger does). When the path names
# another file (a rename rotation), it opens that one. At the end it says
# how many it wrote.
writer_code = r'''
import os, sys, time
log, seconds, rate = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
fd = os.open(log, os.O_WRONLY | os.O_APPEND)
start = time.monotonic()
i = 0
total = int(seconds * rate)
while i < total:
    due = min(total, int((time.monotonic() - start) * rate) + 1)
    while i < due:
        os.write(fd, b'{"type":"application","time":%d,"text":"seq %d of the load"}\n' % (1767225600000 + i, i))
        i += 1
    time.sleep(0.0005)
    try:
        if os.stat(log).st_ino != os.fstat(fd).st_ino:
            os.close(fd)
            fd = os.open(log, os.O_WRONLY | os.O_APPEND)
    except FileNotFoundError:
        pass
print(i)
'''

followers = {
    "orvolog-format -F": [tool, "--no-handle", "-f", "text", "-j", "1", "-F", log],
    "orvolog-format -F -j 4": [tool, "--no-handle", "-f", "text", "-j", "4", "-F", log],
    "tail -F": ["tail", "-F", "-n", "+1", "-s", "0.1", log],
}
running = {}
for name, command in followers.items():
    slug = re.sub(r"[^a-z0-9]+", "-", name.lower())
    out, err = os.path.join(folder, slug + ".out"), os.path.join(folder, slug + ".err")
    running[name] = (subprocess.Popen(command, stdout=open(out, "w"), stderr=open(err, "w")), out, err)
time.sleep(1)

writer = subprocess.Popen([sys.executable, "-c", writer_code, log, str(seconds), str(rate)], stdout=subprocess.PIPE,
                          text=True)
start = time.monotonic()
rotations = 0
while writer.poll() is None:
    time.sleep(min(0.05, max(0.0, start + (rotations + 1) * period - time.monotonic())))
    if writer.poll() is None and time.monotonic() >= start + (rotations + 1) * period:
        if rotation == "copytruncate" or (rotation == "both" and rotations % 2 == 0):
            shutil.copyfile(log, log + ".1")
            os.truncate(log, 0)
        else:
            os.rename(log, log + ".1")
            open(log, "w").close()
        rotations += 1
written = int(writer.communicate()[0])
time.sleep(3)  # for the followers to catch up

seq = re.compile(rb"seq (\d+) of the load")
print(f"{written} records written in {seconds:g} s ({rate} a second), {rotations} rotations ({rotation}), "
      f"one every {period:g} s")
for name, (process, out, err) in running.items():
    peak = 0
    with open(f"/proc/{process.pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1]) // 1024
    fields = open(f"/proc/{process.pid}/stat").read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    process.terminate()
    process.wait()
    seen = [int(m.group(1)) for m in seq.finditer(open(out, "rb").read())]
    distinct = set(seen)
    missing = sorted(set(range(written)) - distinct)
    gaps = sum(1 for k, n in enumerate(missing) if k == 0 or missing[k - 1] != n - 1)
    invalid = open(err, "rb").read().count(b"not valid JSON")
    print(f"{name:24} lost {len(missing):7} in {gaps} gaps, read twice {len(seen) - len(distinct):5}, "
          f"not valid JSON {invalid:4}, peak RSS {peak} MB, CPU {cpu:.1f} s")
PY
