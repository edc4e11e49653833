unit = "y" * 9
text = "".join(unit + "," for _ in range(1000000))
print(len(text.split(",")))
