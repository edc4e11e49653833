# Search tree: keys inserted into and looked up in nodes of three-element lists.


def insert(node, key):
    if node is None:
        return [key, None, None]
    if key < node[0]:
        node[1] = insert(node[1], key)
    elif key > node[0]:
        node[2] = insert(node[2], key)
    return node


def has_key(node, key):
    while node is not None:
        if key == node[0]:
            return True
        node = node[1] if key < node[0] else node[2]
    return False


def depth(node):
    if node is None:
        return 0
    return 1 + max(depth(node[1]), depth(node[2]))


seed = 42


def next_key():
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed


root = None
for _ in range(60000):
    root = insert(root, next_key())
found = 0
for _ in range(200000):
    if has_key(root, next_key()):
        found = found + 1
print(found * 100 + depth(root))
