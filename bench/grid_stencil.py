n = 40

def make_grid(n, v):
    g = []
    i = 0
    while i < n:
        row = []
        j = 0
        while j < n:
            row.append(v)
            j = j + 1
        g.append(row)
        i = i + 1
    return g

def at(g, i, j):
    if i < 1 or i > n or j < 1 or j > n:
        return 0.0
    return g[i - 1][j - 1]

def step(g, h):
    i = 1
    while i <= n:
        j = 1
        while j <= n:
            sum = at(g, i - 1, j) + at(g, i + 1, j) + at(g, i, j - 1) + at(g, i, j + 1)
            h[i - 1][j - 1] = g[i - 1][j - 1] * 0.6 + sum * 0.1
            j = j + 1
        i = i + 1

g = make_grid(n, 0.0)
h = make_grid(n, 0.0)
g[19][19] = 1000.0
k = 0
while k < 20:
    step(g, h)
    g, h = h, g
    k = k + 1
total = 0.0
for row in g:
    for v in row:
        total = total + v
print(round(total, 4))
print(round(g[19][19], 4))
