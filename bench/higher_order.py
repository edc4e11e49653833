# Higher-order functions: fold, map and filter taking a function value.


def map_fn(f, items):
    out = []
    for item in items:
        out.append(f(item))
    return out


def filter_fn(f, items):
    out = []
    for item in items:
        if f(item):
            out.append(item)
    return out


def fold_fn(f, acc, items):
    for item in items:
        acc = f(acc, item)
    return acc


def square(x):
    return x * x


def keep(x):
    return x % 3 != 0


def sum_mod(acc, x):
    return (acc + x) % 1000003


numbers = []
for i in range(1, 1001):
    numbers.append(i)
total = 0
for round_ in range(1, 2001):
    total = (total + fold_fn(sum_mod, round_, filter_fn(keep, map_fn(square, numbers)))) % 1000003
print(total)
