-- Spectral norm 200: a function of two arguments in nested loops.

local function a(i, j)
  return 1.0 / ((i + j) * (i + j + 1) / 2 + i + 1)
end

local function mul_av(n, v, out)
  local i = 0
  while i < n do
    local s = 0.0
    local j = 0
    while j < n do
      s = s + a(i, j) * v[j]
      j = j + 1
    end
    out[i] = s
    i = i + 1
  end
end

local function mul_atv(n, v, out)
  local i = 0
  while i < n do
    local s = 0.0
    local j = 0
    while j < n do
      s = s + a(j, i) * v[j]
      j = j + 1
    end
    out[i] = s
    i = i + 1
  end
end

local function mul_atav(n, v, out, tmp)
  mul_av(n, v, tmp)
  mul_atv(n, tmp, out)
end

local n = 200
local u, v, tmp = {}, {}, {}
for i = 0, n - 1 do
  u[i] = 1.0
  v[i] = 0.0
  tmp[i] = 0.0
end
for _ = 1, 10 do
  mul_atav(n, u, v, tmp)
  mul_atav(n, v, u, tmp)
end
local vbv, vv = 0.0, 0.0
for i = 0, n - 1 do
  vbv = vbv + u[i] * v[i]
  vv = vv + v[i] * v[i]
end
print(string.format("%.9f", math.sqrt(vbv / vv)))
