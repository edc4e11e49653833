class Part:
    pass

parts = []
for i in range(1, 201):
    p = Part()
    p.x = 0.5 * i
    p.vx = 0.01 * (i % 17)
    p.vy = 1.0
    p.hits = 0
    parts.append(p)
dt = 0.5
for _ in range(2000):
    for p in parts:
        p.x = p.x + (p.vx * dt)
        if p.x > 100.0:
            p.x = 200.0 - p.x
            p.vx = -p.vx
            p.hits = p.hits + 1
        p.vy = p.vy - (0.0003 * dt)
sx = 0.0
hits = 0
sy = 0.0
for p in parts:
    sx = sx + p.x
    sy = sy + p.vy
    hits = hits + p.hits
print(round(sx, 4))
print(round(sy, 4))
print(hits)
