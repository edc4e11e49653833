class Node:
    def __init__(self, k):
        self.key = k
        self.left = None
        self.right = None

def insert(node, k):
    if node is None:
        return Node(k)
    if k < node.key:
        node.left = insert(node.left, k)
    else:
        if k > node.key:
            node.right = insert(node.right, k)
    return node

def depth(node):
    if node is None:
        return 0
    return 1 + max(depth(node.left), depth(node.right))

def sum_keys(node):
    if node is None:
        return 0
    return node.key + sum_keys(node.left) + sum_keys(node.right)

seed = 11
root = None
for _ in range(20000):
    seed = (seed * 1103 + 12345) % 65521
    root = insert(root, seed)
total = 0
for _ in range(20):
    total = total + depth(root)
    total = total + sum_keys(root) % 1000
print(total)
