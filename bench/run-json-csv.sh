#!/bin/sh
# load-json/to-json and load-csv/to-csv beside python3's json and csv modules on one input size
# of gen_json_csv.py (20 MB by default), in one paired run: each program runs in turn `runs`
# times and reports the CPU seconds of its decode and of its encode (the evaluating thread's,
# the file's reading left out); then each side decodes alone for its peak resident memory.
# Prints the medians, the ratios (kel / python3) and the peak memory.
# Usage: bench/run-json-csv.sh [path/to/kel] [runs] [MB]
# PYTHON picks the python3 (default /usr/bin/python3); KEEP=dir keeps the generated files;
# BEFORE=path/to/older/kel times that binary too in the same turns (before and after).
here=$(cd "$(dirname "$0")" && pwd)
kel=$(cd "$(dirname "${1:-$here/../build/kel}")" && pwd)/$(basename "${1:-kel}")
runs=${2:-5}
mb=${3:-20}
py=${PYTHON:-/usr/bin/python3}
work=${KEEP:-$(mktemp -d)}
mkdir -p "$work"
[ -n "$KEEP" ] || trap 'rm -rf "$work"' EXIT
[ -f "$work/json-$mb.json" ] && [ -f "$work/csv-$mb.csv" ] || "$py" "$here/gen_json_csv.py" "$work" "$mb"
# A script's relative files are found from its own folder: the Kel programs run beside the data.
cp "$here/json.kel" "$here/csv.kel" "$work/"
cd "$work" || exit 1

# peak KIND COMMAND...: the peak resident memory of one run, in MB.
peak() {
  "$py" -c '
import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("fail" if r.returncode else "%.0f" % (resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024))' "$@"
}

: >times.txt
i=0
while [ $i -lt "$runs" ]; do
  "$kel" json.kel "$mb" | sed 's/^/kel-json /' >>times.txt
  "$py" "$here/json_codec.py" "$mb" | sed 's/^/py-json /' >>times.txt
  "$kel" csv.kel "$mb" | sed 's/^/kel-csv /' >>times.txt
  "$py" "$here/csv_codec.py" "$mb" | sed 's/^/py-csv /' >>times.txt
  if [ -n "$BEFORE" ]; then
    "$BEFORE" json.kel "$mb" | sed 's/^/before-json /' >>times.txt
    "$BEFORE" csv.kel "$mb" | sed 's/^/before-csv /' >>times.txt
  fi
  i=$((i + 1))
done
kj=$(peak "$kel" json.kel "$mb" decode)
pj=$(peak "$py" "$here/json_codec.py" "$mb" decode)
kc=$(peak "$kel" csv.kel "$mb" decode)
pc=$(peak "$py" "$here/csv_codec.py" "$mb" decode)
bj=- bc=-
if [ -n "$BEFORE" ]; then
  bj=$(peak "$BEFORE" json.kel "$mb" decode)
  bc=$(peak "$BEFORE" csv.kel "$mb" decode)
fi

"$py" - "$runs" "$mb" "$kj" "$pj" "$kc" "$pc" "$bj" "$bc" <<'EOF'
import statistics, sys
runs, mb, kj, pj, kc, pc, bj, bc = sys.argv[1:]
t = {}
for line in open('times.txt'):
    who, name, dec, enc, _ = line.split()
    t.setdefault(who, ([], []))
    t[who][0].append(float(dec))
    t[who][1].append(float(enc))
med = {w: (statistics.median(d), statistics.median(e)) for w, (d, e) in t.items()}
before = 'before-json' in med
ratio = lambda a, b: '%.2f' % (float(a) / float(b)) if '-' not in (a, b) and 'fail' not in (a, b) else '-'
print('%s MB inputs, median of %s paired runs, CPU seconds of the evaluating thread' % (mb, runs))
print('%-12s %9s %9s %8s' % ('work', 'kel', 'python3', 'kel/py') +
      (' %9s %9s %10s' % ('before', 'before/py', 'kel/before') if before else ''))
for kind, peaks in (('json', (kj, pj, bj)), ('csv', (kc, pc, bc))):
    k, p = med['kel-' + kind], med['py-' + kind]
    b = med.get('before-' + kind)
    for i, phase in enumerate(('decode', 'encode')):
        line = '%-12s %8.3fs %8.3fs %8.2f' % (kind + ' ' + phase, k[i], p[i], k[i] / p[i])
        if b:
            line += ' %8.3fs %9.2f %10.2f' % (b[i], b[i] / p[i], k[i] / b[i])
        print(line)
    line = '%-12s %6s MB %6s MB %8s' % (kind + ' peak', peaks[0], peaks[1], ratio(peaks[0], peaks[1]))
    if b:
        line += ' %6s MB %9s %10s' % (peaks[2], ratio(peaks[2], peaks[1]), ratio(peaks[0], peaks[2]))
    print(line)
EOF
