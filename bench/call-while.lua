-- Twin of call-while.kel: a million calls of a one-argument function in a while loop.
local function f(x) return x end
local i = 0
while i < 1000000 do f(1) i = i + 1 end
