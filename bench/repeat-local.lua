-- Twin of repeat-local.kel: a counting loop of ten million steps over a function's locals.
local function count(n)
  local s = 0
  for k = 1, n do s = k - s end
  return s
end
print(count(10000000))
