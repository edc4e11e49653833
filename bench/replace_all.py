unit = "x" * 99
text = "".join(unit + "needle" for _ in range(100000))
text = text.replace("needle", "pin")
print(len(text))
