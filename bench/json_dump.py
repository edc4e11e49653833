import json

parts = []
size = 1
i = 0
while size < 20000000:
    s = ('{"id": %d, "name": "user %d", "score": %d.5, "active": true, "tags": ["a", "b\\n", "c"], '
         '"address": {"city": "Town", "zip": %d, "geo": [1.25, -2.5]}, "note": null}') % (i, i, i * 7 % 1000, i % 100000)
    parts.append(s)
    size += len(s) + (1 if i else 0)
    i += 1
text = "[" + ",".join(parts) + "]"
data = json.loads(text)
print(len(json.dumps(data, separators=(",", ":"), ensure_ascii=False)))
