-- Twin of loop-ops.kel: a while loop of three million steps with chains of operators, over locals.
local function count(n)
  local i, s, t = 0, 0, 0
  while i < n do
    if (i & 1) == 1 then t = (t + i) & 1023 else t = (t - 1) * 3 end
    s = ((s + t) * 2) & 65535
    i = i + 1
  end
  return s + t
end
print(count(3000000))
