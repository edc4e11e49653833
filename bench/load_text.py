import ast

parts = ["["]
size = 0
i = 0
while size < 20000000:
    s = '%d, "name %d", ["a", "b", %d, 2.5, "x"], "word%d", %d.5,\n' % (i, i, i, i, i)
    parts.append(s)
    size += len(s)
    i += 1
parts.append("]")
data = ast.literal_eval("".join(parts))
print(len(data))
