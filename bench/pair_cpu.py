#!/usr/bin/env python3
# Paired CPU times of whole processes: each command of a row runs in turn, N rounds; prints
# the median CPU seconds (user + system) of each and their ratio to the last column.
# Usage: pair_cpu.py ROUNDS NAME CMD1 -- CMD2 [-- CMD3 ...]
import os, subprocess, sys, statistics

def cpu(cmd):
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    if status != 0:
        return None
    return ru.ru_utime + ru.ru_stime

def main():
    rounds, name = int(sys.argv[1]), sys.argv[2]
    cmds, cur = [], []
    for a in sys.argv[3:]:
        if a == '--':
            cmds.append(cur)
            cur = []
        else:
            cur.append(a)
    cmds.append(cur)
    times = [[] for _ in cmds]
    for _ in range(rounds):
        for i, c in enumerate(cmds):
            t = cpu(c)
            if t is None:
                print(f'{name}: failed: {" ".join(c)}')
                return 1
            times[i].append(t)
    med = [statistics.median(t) for t in times]
    cols = ' '.join(f'{m:8.3f}' for m in med)
    ratios = ' '.join(f'{m / med[-1]:6.2f}' for m in med[:-1]) if med[-1] > 0 else '-'
    print(f'{name:12s} {cols}   ratio to last: {ratios}')
    return 0

sys.exit(main())
