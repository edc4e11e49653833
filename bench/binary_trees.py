# Binary trees: lists of two built recursively, then walked.


def make_tree(depth):
    if depth == 0:
        return [None, None]
    return [make_tree(depth - 1), make_tree(depth - 1)]


def check(tree):
    if tree[0] is None:
        return 1
    return 1 + check(tree[0]) + check(tree[1])


max_depth = 14
total = check(make_tree(max_depth + 1))
long_lived = make_tree(max_depth)
depth = 4
while depth <= max_depth:
    iterations = 2 ** (max_depth - depth + 4)
    i = 0
    while i < iterations:
        total = total + check(make_tree(depth))
        i = i + 1
    depth = depth + 2
total = total + check(long_lived)
print(total)
