# Spectral norm 200: a function of two arguments in nested loops.
import math


def a(i, j):
    return 1.0 / ((i + j) * (i + j + 1) / 2 + i + 1)


def mul_av(n, v, out):
    i = 0
    while i < n:
        s = 0.0
        j = 0
        while j < n:
            s = s + a(i, j) * v[j]
            j = j + 1
        out[i] = s
        i = i + 1


def mul_atv(n, v, out):
    i = 0
    while i < n:
        s = 0.0
        j = 0
        while j < n:
            s = s + a(j, i) * v[j]
            j = j + 1
        out[i] = s
        i = i + 1


def mul_atav(n, v, out, tmp):
    mul_av(n, v, tmp)
    mul_atv(n, tmp, out)


n = 200
u = [1.0] * n
v = [0.0] * n
tmp = [0.0] * n
for _ in range(10):
    mul_atav(n, u, v, tmp)
    mul_atav(n, v, u, tmp)
vbv = 0.0
vv = 0.0
i = 0
while i < n:
    vbv = vbv + u[i] * v[i]
    vv = vv + v[i] * v[i]
    i = i + 1
print(f"{math.sqrt(vbv / vv):.9f}")
