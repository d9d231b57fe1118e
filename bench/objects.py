# Twin of objects.kel: n instances of a plain class (no __slots__, the way python3 is
# ordinarily written) with three attributes, then each read and written through attributes.
import sys


class Rec:
    def __init__(self, x, y, z):
        self.x = x
        self.y = y
        self.z = z


n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
objs = []
for i in range(1, n + 1):
    objs.append(Rec(i, i * 2, "p"))
total = 0
for o in objs:
    o.x = o.y - o.x
    total += o.x
print(float(total))  # kel sums past 32 bits in a float!
