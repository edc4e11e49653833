"""Writes the image test fixtures as a seed corpus for image_fuzz: make_image_seeds.py DIR
(needs PIL). Besides the files that decode, a few the decoders must refuse: a JPEG of more
scans than the limit and one claiming 16384x16384 pixels over no data."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "images"))
import fixtures  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = fixtures.fixtures()
seeds["jpeg-128-scans"] = fixtures.handmade_jpeg(8, 8, fixtures.many_scans(True), True)
seeds["jpeg-huge-no-data"] = fixtures.handmade_jpeg(16384, 16384, [(0, 63, 0, 0)], False, data=b"")
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
