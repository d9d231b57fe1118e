# Twin of splice.kel: n values spliced one at a time into a list of n values: list.insert,
# a slice assignment that replaces one value by two, or list.append; in the middle, or ten
# values before the end when the third argument is "end".
import sys

n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
op = sys.argv[2] if len(sys.argv) > 2 else "insert"
where = sys.argv[3] if len(sys.argv) > 3 else "middle"
b = []
for i in range(1, n + 1):
    b.append(i)
pair = [0, 0]


def spot():
    return len(b) - 10 if where == "end" else len(b) // 2


if op == "insert":
    for i in range(1, n + 1):
        b.insert(spot(), i)
elif op == "change":
    for i in range(1, n + 1):
        m = spot()
        b[m:m + 1] = pair
else:
    for i in range(1, n + 1):
        b.append(i)
print(len(b))
