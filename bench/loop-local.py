# Twin of loop-local.kel: a counting while loop of ten million steps over a function's locals.
def count(n):
    i = 0
    s = 0
    while i < n:
        i = i + 1
        s = s + 2
    return s
print(count(10000000))
