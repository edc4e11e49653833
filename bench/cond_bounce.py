# Bouncing particles: conditionals whose blocks hold several expressions.


def bounce(steps):
    x = 3
    y = 7
    vx = 5
    vy = -3
    hits = 0
    for i in range(steps):
        x = x + vx
        y = y + vy
        if x < 0:
            x = 0 - x
            vx = 0 - vx
            hits = hits + 1
        if x > 1000:
            x = 2000 - x
            vx = 0 - vx
            hits = hits + 1
        if y < 0:
            y = 0 - y
            vy = 0 - vy
            hits = hits + 1
        if y > 700:
            y = 1400 - y
            vy = 0 - vy
            hits = hits + 1
    return hits * 1000000 + (x * 1000) + y


total = 0
for p in range(1, 21):
    total = total + bounce(10000 + p)
print(total)
