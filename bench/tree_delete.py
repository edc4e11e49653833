# A search tree of three-element lists: keys inserted, half of them deleted, the rest counted, recursively.

import sys
sys.setrecursionlimit(10000)

def insert(node, key):
    if node is None:
        return [key, None, None]
    if key < node[0]:
        node[1] = insert(node[1], key)
    elif key > node[0]:
        node[2] = insert(node[2], key)
    return node

def smallest(node):
    if node[1] is None:
        return node[0]
    return smallest(node[1])

def delete(node, key):
    if node is None:
        return None
    if key < node[0]:
        node[1] = delete(node[1], key)
        return node
    if key > node[0]:
        node[2] = delete(node[2], key)
        return node
    if node[1] is None:
        return node[2]
    if node[2] is None:
        return node[1]
    node[0] = smallest(node[2])
    node[2] = delete(node[2], node[0])
    return node

def count(node):
    if node is None:
        return 0
    return 1 + count(node[1]) + count(node[2])

total = 0
for _ in range(6):
    seed = 11
    root = None
    for _ in range(6000):
        seed = (seed * 75 + 74) % 65537
        root = insert(root, seed)
    seed = 11
    for _ in range(3000):
        seed = (seed * 75 + 74) % 65537
        root = delete(root, seed)
    total = total + count(root)
print(total)
