#!/usr/bin/env bash
# Makes the DICOM reader's data dictionary (engine/formats/dicom/dicomdictdata.cpp)
# from the dictionary that Debian's dcmtk installs. Run it only to remake the
# table; the result is committed and the build does not read dcmtk.
#
# Kept: every element with a fixed group and element number, sorted by group
# and then element. Ranges of repeating groups and private elements are left
# out: a tag not in the table is read as "xs" anyway. VRs: the standard's
# two-letter ones as they stand; "up" (an unsigned pointer) is UL; "na" (the
# item and delimiter tags, which carry no VR field) is "!!"; every VR that
# depends on the data (US or SS, OB or OW, ...) is "xs".
set -euo pipefail
cd "$(dirname "$0")/.."

dic=$(dpkg -L libdcmtk17 2>/dev/null | grep '/dicom\.dic$' | head -n1)
[ -n "$dic" ] || dic=/usr/share/libdcmtk17/dicom.dic
out=engine/formats/dicom/dicomdictdata.cpp

/usr/bin/python3 - "$dic" "$out" <<'PY'
import re, sys
src, out = sys.argv[1], sys.argv[2]
entries = {}
for line in open(src, encoding="latin-1"):
    if line.startswith("#") or not line.strip():
        continue
    cols = line.rstrip("\n").split("\t")
    m = re.fullmatch(r"\(([0-9A-Fa-f]{4}),([0-9A-Fa-f]{4})\)", cols[0].strip())
    if not m:
        continue
    g, e = int(m.group(1), 16), int(m.group(2), 16)
    vr = cols[1].strip()
    if vr == "up":
        vr = "UL"
    elif vr == "na":
        vr = "!!"
    elif not re.fullmatch(r"[A-Z]{2}", vr):
        vr = "xs"
    entries[(g, e)] = vr
entries[(0xFFFF, 0xFFFF)] = "xs"
with open(out, "w") as f:
    f.write("// Made by scripts/make-dicom-dictionary.sh from dcmtk's dicom.dic; do not edit.\n")
    f.write('#include "formats/dicom/dicomdict.h"\n\nnamespace ie {\n\n')
    f.write("const TDicomDictEntry kDicomDictionary[] = {\n")
    for (g, e), vr in sorted(entries.items()):
        f.write('    {0x%04X, 0x%04X, "%s"},\n' % (g, e, vr))
    f.write("};\n\nconst int32_t kDicomDictionarySize = int32_t(sizeof kDicomDictionary / sizeof kDicomDictionary[0]);\n\n")
    f.write("}  // namespace ie\n")
PY
