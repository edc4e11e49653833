# The cheapest path across a grid, searched recursively with each cell's answer kept in a list.

def best(r, c, memo):
    if r == 0:
        return c
    if c == 0:
        return r
    if memo[r * 64 + c - 1] == 0:
        memo[r * 64 + c - 1] = min(best(r - 1, c, memo), best(r, c - 1, memo)) + (r - c if r > c else c - r)
        return memo[r * 64 + c - 1]
    return memo[r * 64 + c - 1]

total = 0
for _ in range(40):
    memo = [0] * (64 * 64)
    for n in range(1, 61):
        total = total + best(n, 60 - n, memo)
print(total)
