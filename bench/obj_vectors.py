import math

class Vec:
    pass

def vec(x, y, z):
    v = Vec()
    v.vx = x
    v.vy = y
    v.vz = z
    return v

class Body:
    pass

bodies = []
for i in range(1, 6):
    b = Body()
    b.pos = vec(1.0 * i, 0.5 * i, 0.0 - i)
    b.vel = vec(0.0, 0.01 * i, 0.0)
    b.mass = 1.0 + (0.1 * i)
    bodies.append(b)

def advance(dt):
    n = len(bodies)
    i = 0
    while i < n:
        a = bodies[i]
        pa = a.pos
        j = i + 1
        while j < n:
            b = bodies[j]
            pb = b.pos
            dx = pa.vx - pb.vx
            dy = pa.vy - pb.vy
            dz = pa.vz - pb.vz
            d2 = (dx * dx) + (dy * dy) + (dz * dz) + 0.01
            mag = dt / (d2 * math.sqrt(d2))
            pb = a.vel
            pb.vx = pb.vx - (dx * b.mass * mag)
            pb.vy = pb.vy - (dy * b.mass * mag)
            pb.vz = pb.vz - (dz * b.mass * mag)
            pb = b.vel
            pb.vx = pb.vx + (dx * a.mass * mag)
            pb.vy = pb.vy + (dy * a.mass * mag)
            pb.vz = pb.vz + (dz * a.mass * mag)
            j = j + 1
        i = i + 1
    for a in bodies:
        pa = a.pos
        pb = a.vel
        pa.vx = pa.vx + (dt * pb.vx)
        pa.vy = pa.vy + (dt * pb.vy)
        pa.vz = pa.vz + (dt * pb.vz)

for _ in range(20000):
    advance(0.01)
s = 0.0
for a in bodies:
    s = s + a.pos.vx + a.pos.vy + a.pos.vz
print(round(s, 6))
