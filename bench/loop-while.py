# Twin of loop-while.kel: a counting while loop of ten million steps.
i = 0
while i < 10000000:
    i = i + 1
print(i)
