class Account:
    pass

accounts = []
for i in range(1, 301):
    a = Account()
    a.id = i
    a.balance = 10.0 * i
    a.deposits = 0
    a.overdrawn = 0
    accounts.append(a)

def day(d):
    for a in accounts:
        amount = ((a.id * 31 + d) % 23) - 11
        a.balance = a.balance + amount
        a.deposits = a.deposits + 1
        if a.balance < 0.0:
            a.overdrawn = a.overdrawn + 1

for d in range(1, 1501):
    day(d)
total = 0.0
deposits = 0
overdrawn = 0
for a in accounts:
    total = total + a.balance
    deposits = deposits + a.deposits
    overdrawn = overdrawn + a.overdrawn
print(total)
print(deposits)
print(overdrawn)
