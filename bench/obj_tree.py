import sys
sys.setrecursionlimit(100000)

class Node:
    pass

def insert(node, k):
    if node is None:
        n = Node()
        n.key = k
        n.left = None
        n.right = None
        return n
    if k < node.key:
        node.left = insert(node.left, k)
    else:
        node.right = insert(node.right, k)
    return node

def has(node, k):
    while node is not None:
        if k == node.key:
            return True
        if k < node.key:
            node = node.left
        else:
            node = node.right
    return False

def total(node):
    if node is None:
        return 0
    return node.key + total(node.left) + total(node.right)

seed = 7
root = None
for _ in range(30000):
    seed = (seed * 75 + 74) % 65537
    root = insert(root, seed)
found = 0
for _ in range(100000):
    seed = (seed * 75 + 74) % 65537
    if has(root, seed):
        found = found + 1
print(found)
print(total(root))
