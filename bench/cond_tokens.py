# A tokenizer's counts: characters classified by small predicate functions.


def digit(c):
    return c >= "0" and c <= "9"


def letter(c):
    return (c >= "a" and c <= "z") or (c >= "A" and c <= "Z")


def blank(c):
    return c == " " or c == "\n"


text = ""
for i in range(400):
    text = text + "let x1 = 42 + y7 * (z - 314)\n"

digits = 0
letters = 0
blanks = 0
others = 0
for round in range(10):
    in_number = False
    for c in text:
        if digit(c):
            digits = digits + 1
        if letter(c):
            letters = letters + 1
        if blank(c):
            blanks = blanks + 1
        if not digit(c):
            in_number = False
        if not (digit(c) or letter(c) or blank(c)):
            others = others + 1
print(digits, letters, blanks, others)
