-- Insertion sort: 4000 pseudo-random integers in a table, in while loops.

local function make_data(n)
  local data = {}
  local seed = 42
  local i = 0
  while i < n do
    seed = (seed * 1309 + 13849) % 65536
    data[#data + 1] = seed
    i = i + 1
  end
  return data
end

local function insertion_sort(data)
  local n = #data
  local i = 2
  while i <= n do
    local key = data[i]
    local j = i - 1
    while j >= 1 and data[j] > key do
      data[j + 1] = data[j]
      j = j - 1
    end
    data[j + 1] = key
    i = i + 1
  end
  return data
end

local data = insertion_sort(make_data(4000))
local checksum = 0
for _, x in ipairs(data) do
  checksum = (checksum * 31 + x) % 1000003
end
print(checksum)
