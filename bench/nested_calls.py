# Calls nested in function bodies, locals set from calls.


def twice(x):
    return x + x


def mix(a, b, c):
    return (a * 31 + b + c) % 1000003


def step(i, acc):
    k = twice(i)
    v = mix(i, acc, k)
    return v


acc = 0
i = 0
while i < 1000000:
    acc = step(i, acc)
    i = i + 1
print(acc)
