-- Calls nested in function bodies, locals set from calls.

local function twice(x) return x + x end
local function mix(a, b, c) return (a * 31 + b + c) % 1000003 end

local function step(i, acc)
  local k = twice(i)
  local v = mix(i, acc, k)
  return v
end

local acc = 0
local i = 0
while i < 1000000 do
  acc = step(i, acc)
  i = i + 1
end
print(acc)
