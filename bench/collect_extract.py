items = []
for i in range(1, 1000001):
    items.append(i)
evens = [x for x in items if x % 2 == 0]
every = items[::2]
print(len(evens) + len(every))
