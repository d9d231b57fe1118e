# The python3 twin of bench/write-replace.kel: plain writes in place.
import os
import time

d = "/tmp/kel-bench-write-py/"
os.makedirs(d, exist_ok=True)


def stage(name, t):
    print(name, round(time.perf_counter() - t, 6))


t = time.perf_counter()
for i in range(2000):
    with open(d + "same.txt", "w") as f:
        f.write("some small text\n")
stage("replace a small file 2,000 times", t)
t = time.perf_counter()
for i in range(1, 2001):
    with open(d + "n%d.txt" % i, "w") as f:
        f.write("some small text\n")
stage("write 2,000 new small files", t)
s = "abcdefghi\n" * 10000000
with open(d + "big.txt", "w") as f:
    f.write("x")
t = time.perf_counter()
with open(d + "big.txt", "w") as f:
    f.write(s)
stage("replace a file with 100 MB", t)
s = None
t = time.perf_counter()
for i in range(2000):
    with open(d + "app.txt", "a") as f:
        f.write("x")
stage("append 2,000 times", t)
for name in os.listdir(d):
    os.remove(d + name)
os.rmdir(d)
