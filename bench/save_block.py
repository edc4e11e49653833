import os

data = []
for i in range(200000):
    data.append(i)
    data.append("name %d" % i)
    data.append(i + 0.5)
    data.append("word")
    data.append([i, "x", "y"])
with open("save_block.out", "w") as f:
    f.write(repr(data))
print(len(data))
os.remove("save_block.out")
