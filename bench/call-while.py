# Twin of call-while.kel: a million calls of a one-argument function in a while loop.
def f(x):
    return x
i = 0
while i < 1000000:
    f(1)
    i = i + 1
