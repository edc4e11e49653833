# Insertion sort: 4000 pseudo-random integers in a list, in while loops.


def make_data(n):
    data = []
    seed = 42
    i = 0
    while i < n:
        seed = (seed * 1309 + 13849) % 65536
        data.append(seed)
        i = i + 1
    return data


def insertion_sort(data):
    n = len(data)
    i = 1
    while i < n:
        key = data[i]
        j = i - 1
        while j >= 0 and data[j] > key:
            data[j + 1] = data[j]
            j = j - 1
        data[j + 1] = key
        i = i + 1
    return data


data = insertion_sort(make_data(4000))
checksum = 0
for x in data:
    checksum = (checksum * 31 + x) % 1000003
print(checksum)
