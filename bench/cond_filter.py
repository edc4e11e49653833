# Filters and partitions by a function value: a quicksort whose partition calls less?.


def less(a, b):
    return a < b


def more(a, b):
    return a > b


def small(x):
    return x < 500


def partition_sort(items, lt):
    if len(items) < 2:
        return items
    pivot = items[0]
    lo = []
    hi = []
    for x in items[1:]:
        if lt(x, pivot):
            lo.append(x)
        else:
            hi.append(x)
    lo = partition_sort(lo, lt)
    hi = partition_sort(hi, lt)
    lo.append(pivot)
    lo.extend(hi)
    return lo


def keep_if(f, items):
    out = []
    for x in items:
        if f(x):
            out.append(x)
    return out


numbers = []
seed = 12345
for i in range(2000):
    seed = (seed * 1103 + 12345) % 65536
    numbers.append(seed % 1000)
total = 0
for round in range(20):
    up = partition_sort(numbers, less)
    down = partition_sort(numbers, more)
    total = total + up[0] + down[0] + len(keep_if(small, numbers))
print(total)
