# Matrix multiply: two 120 by 120 integer matrices as lists of rows.


def make_matrix(n, seed):
    m = []
    i = 1
    while i <= n:
        row = []
        j = 1
        while j <= n:
            row.append((i * j + seed) % 7)
            j = j + 1
        m.append(row)
        i = i + 1
    return m


def multiply(a, b, n):
    c = []
    i = 0
    while i < n:
        row = []
        j = 0
        while j < n:
            s = 0
            k = 0
            while k < n:
                s = s + a[i][k] * b[k][j]
                k = k + 1
            row.append(s)
            j = j + 1
        c.append(row)
        i = i + 1
    return c


n = 120
c = multiply(make_matrix(n, 1), make_matrix(n, 2), n)
total = 0
for row in c:
    for x in row:
        total = total + x
print(total)
