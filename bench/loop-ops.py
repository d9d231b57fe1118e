# Twin of loop-ops.kel: a while loop of three million steps with chains of operators, over locals.
def count(n):
    i = 0
    s = 0
    t = 0
    while i < n:
        if (i & 1) == 1:
            t = (t + i) & 1023
        else:
            t = (t - 1) * 3
        s = ((s + t) * 2) & 65535
        i = i + 1
    return s + t
print(count(3000000))
