# Lists of two-element lists built, mapped, filtered and reversed by recursion.

import sys
sys.setrecursionlimit(10000)

def rng(n):
    if n == 0:
        return None
    return [n, rng(n - 1)]

def squares(l):
    if l is None:
        return None
    return [l[0] * l[0], squares(l[1])]

def large(l, limit):
    if l is None:
        return None
    if l[0] > limit:
        return [l[0], large(l[1], limit)]
    return large(l[1], limit)

def rev(l, acc):
    if l is None:
        return acc
    return rev(l[1], [l[0], acc])

def total(l):
    if l is None:
        return 0
    return l[0] + total(l[1])

def bump(l):
    if l is None:
        return None
    if l[0] > 1000:
        l[0] = l[0] - 1000
    else:
        l[0] = l[0] + 1
    bump(l[1])
    return l

s = 0
for _ in range(300):
    l = rng(400)
    sq = squares(l)
    b = bump(large(sq, 20000))
    s = (s + total(rev(b, None)) + total(l)) % 1000003
print(s)
