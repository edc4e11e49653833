def make(i):
    def f(a, b):
        d = a + b
        return d * i
    return f


fs = [make(i) for i in range(1, 9)]
s = 0
for _ in range(250000):
    for f in fs:
        s = (s + f(1, 2)) % 1000003
print(s)
