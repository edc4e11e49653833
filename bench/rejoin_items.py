items = []
for i in range(1, 500001):
    items.append("ab")
    items.append(i)
print(len("".join(map(str, items))))
