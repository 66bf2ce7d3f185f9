#!/usr/bin/python3
# Draws the programs' icons: zorka-N.png (a framed landscape under a magnifying
# glass) and vidimka-N.png (a patient card with a photograph and a red cross), N
# being each size of the desktop's icon theme. Each size is drawn four times larger
# and reduced, so that edges are smooth. Run from this folder: ./kreslit.py
from PIL import Image, ImageDraw

VELIKOSTI = (16, 32, 48, 64, 128, 256)
NASOBEK = 4


def zorka(s):
    """The viewer: a photograph (sky, sun, hills) with a magnifying glass over its corner."""
    m = s * NASOBEK
    o = Image.new("RGBA", (m, m), (0, 0, 0, 0))
    d = ImageDraw.Draw(o)
    u = m / 64
    # The photograph with a white border.
    d.rounded_rectangle((4 * u, 8 * u, 56 * u, 52 * u), radius=4 * u, fill=(250, 250, 250), outline=(70, 80, 95),
                        width=max(1, round(2 * u)))
    d.rectangle((9 * u, 13 * u, 51 * u, 47 * u), fill=(120, 185, 235))
    d.ellipse((36 * u, 16 * u, 46 * u, 26 * u), fill=(255, 205, 40))
    d.polygon([(9 * u, 47 * u), (9 * u, 36 * u), (20 * u, 25 * u), (33 * u, 40 * u), (40 * u, 33 * u),
               (51 * u, 43 * u), (51 * u, 47 * u)], fill=(60, 150, 70))
    # The magnifying glass: a ring with a light lens and a dark handle.
    d.line((48 * u, 48 * u, 60 * u, 60 * u), fill=(60, 45, 35), width=round(7 * u))
    d.ellipse((28 * u, 28 * u, 52 * u, 52 * u), fill=(225, 240, 255, 170), outline=(40, 50, 65),
              width=max(1, round(4 * u)))
    return o.resize((s, s), Image.LANCZOS)


def vidimka(s):
    """The photo documentation: a patient's card with a photograph and a red cross."""
    m = s * NASOBEK
    o = Image.new("RGBA", (m, m), (0, 0, 0, 0))
    d = ImageDraw.Draw(o)
    u = m / 64
    # The card.
    d.rounded_rectangle((4 * u, 6 * u, 60 * u, 58 * u), radius=5 * u, fill=(255, 248, 225), outline=(150, 120, 60),
                        width=max(1, round(2 * u)))
    # The photograph in its upper left part.
    d.rectangle((10 * u, 12 * u, 34 * u, 36 * u), fill=(120, 185, 235), outline=(70, 80, 95),
                width=max(1, round(1.5 * u)))
    d.ellipse((17 * u, 16 * u, 27 * u, 26 * u), fill=(235, 190, 150))
    d.pieslice((13 * u, 26 * u, 31 * u, 44 * u), 180, 360, fill=(70, 110, 170))
    # The red cross.
    d.rectangle((44 * u, 12 * u, 50 * u, 32 * u), fill=(210, 30, 40))
    d.rectangle((37 * u, 19 * u, 57 * u, 25 * u), fill=(210, 30, 40))
    # Lines of text below.
    for y in (42, 48):
        d.rectangle((10 * u, y * u, 54 * u, (y + 2.5) * u), fill=(150, 130, 100))
    return o.resize((s, s), Image.LANCZOS)


for nazev, kresba in (("zorka", zorka), ("vidimka", vidimka)):
    for s in VELIKOSTI:
        kresba(s).save(f"{nazev}-{s}.png", optimize=True)
