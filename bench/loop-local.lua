-- Twin of loop-local.kel: a counting while loop of ten million steps over a function's locals.
local function count(n)
  local i, s = 0, 0
  while i < n do i = i + 1 s = s + 2 end
  return s
end
print(count(10000000))
