# Twin of json.kel (not json.py: a script here named so would shadow the json module): json.loads
# and compact json.dumps (not ASCII-only) of the same files, timed in CPU seconds of the thread.
import json
import sys
import time

args = sys.argv[1:]
for mb in [int(args[0])] if args else (1, 4, 16):
    name = 'json-%d.json' % mb
    with open(name, encoding='utf-8') as f:
        text = f.read()
    t0 = time.thread_time()
    value = json.loads(text)
    t1 = time.thread_time()
    out, t2 = '', t1
    if 'decode' not in args:
        out = json.dumps(value, ensure_ascii=False, separators=(',', ':'))
        t2 = time.thread_time()
    print(name, t1 - t0, t2 - t1, len(out))
    value = out = None
