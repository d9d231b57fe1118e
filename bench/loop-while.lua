-- Twin of loop-while.kel: a counting while loop of ten million steps.
local i = 0
while i < 10000000 do i = i + 1 end
print(i)
