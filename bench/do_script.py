import os

with open("do_script.tmp.py", "w") as f:
    f.write('"""step"""\nn = n + 1\ntotal = total + (n * 2)\n')
n = total = 0
for _ in range(10000):
    with open("do_script.tmp.py") as f:
        exec(f.read())
os.remove("do_script.tmp.py")
print(total)
