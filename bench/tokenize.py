parts = []
for i in range(1, 8001):
    parts.append("x" + str(i % 10) + " = " + str(i) + " + y * (" + str(i % 7) + " - 3)\n")
src = "".join(parts)
digits = "0123456789"
alphas = "abcdefghijklmnopqrstuvwxyz"
nums = names = ops = 0
for _ in range(10):
    i = 0
    n = len(src)
    while i < n:
        c = src[i]
        if c == " " or c == "\n":
            while i < n and (src[i] == " " or src[i] == "\n"):
                i += 1
        elif c in digits:
            while i < n and src[i] in digits:
                i += 1
            nums += 1
        elif c in alphas:
            i += 1
            while i < n and (src[i] in alphas or src[i] in digits):
                i += 1
            names += 1
        else:
            i += 1
            ops += 1
print(nums, names, ops)
