-- Matrix multiply: two 120 by 120 integer matrices as tables of rows.

local function make_matrix(n, seed)
  local m = {}
  for i = 1, n do
    local row = {}
    for j = 1, n do
      row[j] = (i * j + seed) % 7
    end
    m[i] = row
  end
  return m
end

local function multiply(a, b, n)
  local c = {}
  for i = 1, n do
    local row = {}
    for j = 1, n do
      local s = 0
      for k = 1, n do
        s = s + a[i][k] * b[k][j]
      end
      row[j] = s
    end
    c[i] = row
  end
  return c
end

local n = 120
local c = multiply(make_matrix(n, 1), make_matrix(n, 2), n)
local total = 0
for _, row in ipairs(c) do
  for _, x in ipairs(row) do total = total + x end
end
print(total)
