-- Twin of loop-if.kel: a while loop of three million steps with conditionals, over locals.
local function count(n)
  local i, s, t = 0, 0, 0
  while i < n do
    if i < 500 then s = s + i end
    if i < 1000 then t = t + 1 else t = t - 1 end
    i = i + 1
  end
  return s + t
end
print(count(3000000))
