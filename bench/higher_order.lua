-- Higher-order functions: fold, map and filter taking a function value.

local function map_fn(f, items)
  local out = {}
  for _, item in ipairs(items) do
    out[#out + 1] = f(item)
  end
  return out
end

local function filter_fn(f, items)
  local out = {}
  for _, item in ipairs(items) do
    if f(item) then out[#out + 1] = item end
  end
  return out
end

local function fold_fn(f, acc, items)
  for _, item in ipairs(items) do
    acc = f(acc, item)
  end
  return acc
end

local function square(x) return x * x end
local function keep(x) return x % 3 ~= 0 end
local function sum_mod(acc, x) return (acc + x) % 1000003 end

local numbers = {}
for i = 1, 1000 do numbers[#numbers + 1] = i end
local total = 0
for round = 1, 2000 do
  total = (total + fold_fn(sum_mod, round, filter_fn(keep, map_fn(square, numbers)))) % 1000003
end
print(total)
