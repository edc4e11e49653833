# Counting words in a map: a conditional whose test sets the word it reads.

words = []
seed = 7
for i in range(1, 3001):
    seed = (seed * 1103 + 12345) % 65536
    words.append(["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"][(i * 3 + seed % 5) % 8])
m = {}
for round in range(30):
    for w in words:
        v = m.get(w)
        if v:
            m[w] = v + 1
        else:
            m[w] = 1
print(m.get("alpha"), m.get("theta"))
