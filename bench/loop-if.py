# Twin of loop-if.kel: a while loop of three million steps with conditionals, over locals.
def count(n):
    i = 0
    s = 0
    t = 0
    while i < n:
        if i < 500:
            s = s + i
        if i < 1000:
            t = t + 1
        else:
            t = t - 1
        i = i + 1
    return s + t
print(count(3000000))
