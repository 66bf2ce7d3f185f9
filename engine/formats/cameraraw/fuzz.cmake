# The fuzz targets of this codec (fuzz/CMakeLists.txt): its reader through
# TImageIO, and its own code without LibRaw's decoding (the CIFF walk, the
# curve, the rendering and the 45° re-alignment), with its own harness.
ie_fuzz_reader(raw)
ie_fuzz_target(camraw_parts camraw_parts.cpp)
# LibRaw's OpenMP threads spin while they wait for work: the camera RAW
# corpus replays on one, which is all such small files need.
set_tests_properties(fuzz_raw_reader PROPERTIES ENVIRONMENT OMP_NUM_THREADS=1)
