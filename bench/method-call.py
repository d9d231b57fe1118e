# Twin of method-call.kel: a million method calls that add to a field.
class O:
    def __init__(self):
        self.n = 0
    def inc(self, x):
        self.n = self.n + x
        return self.n
o = O()
for _ in range(1_000_000):
    o.inc(1)
