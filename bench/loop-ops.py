# Twin of loop-ops.kel: three million while steps with chains of operators and a lone
# value, over locals.
def count(n):
    i = 0
    s = 0
    t = 0
    u = 0
    while i < n:
        if (i & 1) == 1:
            t = (t + i) & 1023
        else:
            t = (t - 1) * 3
        s = ((s + t) * 2) & 65535
        u = t
        i = i + 1
    return s + t - u
print(count(3000000))
