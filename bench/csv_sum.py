parts = []
for i in range(1, 20001):
    parts.append(str(i % 1000))
    parts.append(",")
    parts.append(str(i * 7 % 1000))
    parts.append(",")
    parts.append(str(i % 13))
    parts.append("\n")
text = "".join(parts)
total = 0
for _ in range(20):
    for line in text.split("\n"):
        if line:
            for field in line.split(","):
                total = total + int(field)
print(total)
