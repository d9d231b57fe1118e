# Twin of csv.kel (not csv.py: a script here named so would shadow the csv module): csv.reader
# into a list of rows and csv.writer (LF line ends) of the same files, timed in CPU seconds of
# the thread.
import csv
import io
import sys
import time

args = sys.argv[1:]
for mb in [int(args[0])] if args else (1, 4, 16):
    name = 'csv-%d.csv' % mb
    with open(name, encoding='utf-8', newline='') as f:
        text = f.read()
    t0 = time.thread_time()
    rows = list(csv.reader(io.StringIO(text, newline='')))
    t1 = time.thread_time()
    t2 = t1
    if 'decode' not in args:
        buf = io.StringIO(newline='')
        csv.writer(buf, lineterminator='\n').writerows(rows)
        out = buf.getvalue()
        t2 = time.thread_time()
    print(name, t1 - t0, t2 - t1, len(rows))
    rows = out = None
