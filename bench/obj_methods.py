class Counter:
    def __init__(self, start, step):
        self.count = start
        self.by = step

    def bump(self):
        self.count = self.count + self.by
        return self.count

    def add_n(self, n):
        self.count = self.count + n
        return self.count

    def value(self):
        return self.count


class Rect:
    def __init__(self, w, h):
        self.width = w
        self.height = h

    def area(self):
        return self.width * self.height

    def grow(self, dw, dh):
        self.width = self.width + dw
        self.height = self.height + dh
        return self.height


ticks = Counter(0, 1)
evens = Counter(0, 2)
total = Counter(0, 0)
shapes = [Rect(i, 21 - i) for i in range(1, 21)]


def count_up(n):
    i = 0
    while i < n:
        ticks.bump()
        evens.bump()
        total.add_n(i)
        i = i + 1
    return ticks.value() + evens.value()


def total_area():
    t = 0
    for s in shapes:
        t = t + s.area()
    return t


r = 0
for k in range(100):
    r = count_up(2000)
areas = 0
for k in range(4000):
    areas = areas + total_area()
    for s in shapes:
        s.grow(1, -1)
    for s in shapes:
        s.grow(-1, 1)
print(r)
print(total.value())
print(areas)
