-- Twin of loop-ops.kel: three million while steps with chains of operators and a lone
-- value, over locals.
local function count(n)
  local i, s, t, u = 0, 0, 0, 0
  while i < n do
    if (i & 1) == 1 then t = (t + i) & 1023 else t = (t - 1) * 3 end
    s = ((s + t) * 2) & 65535
    u = t
    i = i + 1
  end
  return s + t - u
end
print(count(3000000))
