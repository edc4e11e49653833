class R:
    def __init__(self):
        self._a = 1
        self.b = 0

    @property
    def a(self):
        return self._a

    @a.setter
    def a(self, v):
        self._a = v
        self.b = self.a * 2


r = R()
for i in range(1, 1000001):
    r.a = i
print(r.b)
