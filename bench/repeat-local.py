# Twin of repeat-local.kel: a counting loop of ten million steps over a function's locals.
def count(n):
    s = 0
    for k in range(1, n + 1):
        s = k - s
    return s
print(count(10000000))
