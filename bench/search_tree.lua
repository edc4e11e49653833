-- Search tree: keys inserted into and looked up in nodes of three-element tables.

local function insert(node, key)
  if node == nil then
    return {key, nil, nil}
  end
  if key < node[1] then
    node[2] = insert(node[2], key)
  elseif key > node[1] then
    node[3] = insert(node[3], key)
  end
  return node
end

local function has_key(node, key)
  while node ~= nil do
    if key == node[1] then return true end
    if key < node[1] then node = node[2] else node = node[3] end
  end
  return false
end

local function depth(node)
  if node == nil then return 0 end
  return 1 + math.max(depth(node[2]), depth(node[3]))
end

local seed = 42
local function next_key()
  seed = (seed * 75 + 74) % 65537
  return seed
end

local root = nil
for _ = 1, 60000 do root = insert(root, next_key()) end
local found = 0
for _ = 1, 200000 do
  if has_key(root, next_key()) then found = found + 1 end
end
print(found * 100 + depth(root))
