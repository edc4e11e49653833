class Cell:
    def __init__(self, v, nxt):
        self.value = v
        self.rest = nxt

def list_sum(c):
    if c is None:
        return 0
    return c.value + list_sum(c.rest)

def find_at(c, v, n):
    if c is None:
        return -1
    if c.value == v:
        return n
    return find_at(c.rest, v, n + 1)

def pair_length(p):
    if p is None:
        return 0
    return 1 + pair_length(p[1])

def pair_max(p, best):
    if p is None:
        return best
    return pair_max(p[1], max(best, p[0]))

objs = None
pairs = None
i = 0
for _ in range(300):
    i = i + 1
    objs = Cell((i * 37) % 101, objs)
    pairs = [(i * 53) % 997, pairs]
total = 0
for _ in range(300):
    total = total + list_sum(objs)
    total = total + find_at(objs, 7, 0)
    total = total + pair_length(pairs)
    total = total + pair_max(pairs, 0)
print(total)
