# PIL's side of the resampling cases, as a whole process: reads the picture,
# resizes it to WIDTH x HEIGHT with its Lanczos filter and writes it.
#   /usr/bin/python3 bench/pilresize.py IN.ppm OUT.ppm WIDTH HEIGHT
import sys

from PIL import Image

source, target, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
Image.open(source).resize((width, height), Image.LANCZOS).save(target)
