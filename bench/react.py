"""The observer pattern of bench/react.kel in python3: objects whose __setattr__ scans a list
of (source, field, callback) records, with 100, 1,000 and 10,000 records, then 10,000 changes
of one field of one object with 1 and then 10 callbacks. With an argument, one job alone:
`changes` (changes through a property setter that calls the field's observer, which counts
and reads the field, as the Kel reaction does) or `create` (observers, each a new closure,
registered once on one field of one object: a set keeps out duplicates), each 100,000 or the
count given after it; `start` only starts and quits."""
import sys
import time


class Observed:
    def __init__(self):
        self._x = 0
        self.observers = {}

    @property
    def x(self):
        return self._x

    @x.setter
    def x(self, value):
        self._x = value
        for callback in self.observers.get("x", ()):
            callback()


if len(sys.argv) > 1 and sys.argv[1] == "start":
    sys.exit(0)

if len(sys.argv) > 1 and sys.argv[1] == "changes":
    n = 0
    a = Observed()

    def reaction():
        global n
        n = n + 1
        a.x

    a.observers["x"] = [reaction]
    for i in range(int(sys.argv[2]) if len(sys.argv) > 2 else 100000):
        a.x = i
    print(n)
    sys.exit(0)

if len(sys.argv) > 1 and sys.argv[1] == "create":
    r = Observed()
    records, seen = [], set()

    def relate(source, field, callback):
        key = (id(source), field, id(callback))
        if key not in seen:
            seen.add(key)
            records.append((source, field, callback))

    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    for i in range(count):
        relate(r, "a", lambda i=i: setattr(r, "b", r._x + i))
    print(len(records))
    sys.exit(0)

relations = []


class Reactor:
    def __init__(self):
        object.__setattr__(self, "x", 0)

    def __setattr__(self, name, value):
        object.__setattr__(self, name, value)
        for source, field, callback in relations:
            if source is self and field == name:
                callback()


state = {"n": 0}


def bump():
    state["n"] += 1


for size in (100, 1000, 10000):
    relations.clear()
    for _ in range(size - 1):
        r = Reactor()
        relations.append((r, "x", lambda r=r: state.__setitem__("n", r.x)))
    a = Reactor()
    relations.append((a, "x", bump))
    for rels in (1, 10):
        while sum(1 for s, _, _ in relations if s is a) < rels:
            relations.append((a, "x", lambda: bump()))
        state["n"] = 0
        t = time.perf_counter()
        for i in range(10000):
            a.x = i
        t = time.perf_counter() - t
        print(f"{size:>6} relations, {rels:>2} on the changed field: "
              f"{t * 1e6 / 10000:.2f} us a change ({state['n']} runs)")
