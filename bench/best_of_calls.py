def score(a, b):
    return (a * 7 + b) % 13

def best(n):
    m = 0
    i = 1
    while i <= n:
        j = 1
        while j <= n:
            m = m + max(score(i, j), score(j, i))
            j = j + 1
        i = i + 1
    return m

print(best(300))
