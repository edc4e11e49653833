def sq(x):
    return x * x

def cube(x):
    return x * x * x

def half(x):
    return x / 2

def total(n):
    s = 0
    i = 1
    while i <= n:
        s = s + sq(i) + cube(i - 1) + half(i * 4)
        s = s % 1000003
        i = i + 1
    return s

k = 0
r = 0
while k < 40:
    r = r + total(2000)
    k = k + 1
print(r)
