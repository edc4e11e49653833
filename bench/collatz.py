# Collatz: the start below 300000 with the longest chain, in while loops.


def longest_chain(limit):
    best = 0
    best_n = 0
    n = 1
    while n < limit:
        x = n
        steps = 0
        while x != 1:
            if x % 2 == 0:
                x = x // 2
            else:
                x = 3 * x + 1
            steps = steps + 1
        if steps > best:
            best = steps
            best_n = n
        n = n + 1
    return best_n


print(longest_chain(300000))
