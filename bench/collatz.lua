-- Collatz: the start below 300000 with the longest chain, in while loops.

local function longest_chain(limit)
  local best = 0
  local best_n = 0
  local n = 1
  while n < limit do
    local x = n
    local steps = 0
    while x ~= 1 do
      if x % 2 == 0 then
        x = x // 2
      else
        x = 3 * x + 1
      end
      steps = steps + 1
    end
    if steps > best then
      best = steps
      best_n = n
    end
    n = n + 1
  end
  return best_n
end

print(longest_chain(300000))
