import re

words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa", "lambda", "mu"]
parts = []
size = 0
i = 0
while size < 400000:
    i = i + 1
    w = words[i % 12]
    parts.append(w)
    sep = "\n" if i % 7 == 0 else " "
    parts.append(sep)
    size = size + len(w) + 1
text = "".join(parts)
total = 0
counts = None
for _ in range(20):
    counts = {}
    for w in re.split("[ \n]", text):
        n = counts.get(w)
        if n:
            counts[w] = n + 1
        else:
            counts[w] = 1
    total = total + len(counts)
print(total)
print(counts["theta"])
