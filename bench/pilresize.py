# PIL's side of the resampling cases: loads the picture (not timed), then
# prints the seconds of the best of REPEAT resizes to WIDTH x HEIGHT with its
# Lanczos filter, in-process.
#   /usr/bin/python3 bench/pilresize.py IN.ppm WIDTH HEIGHT [REPEAT]
import sys
import time

from PIL import Image

path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
repeat = int(sys.argv[4]) if len(sys.argv) > 4 else 3
image = Image.open(path)
image.load()
best = float("inf")
for _ in range(repeat):
    start = time.perf_counter()
    image.resize((width, height), Image.LANCZOS)
    best = min(best, time.perf_counter() - start)
print(f"{best:.4f}")
