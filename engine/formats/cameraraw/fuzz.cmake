# The fuzz targets of this codec's readers (fuzz/CMakeLists.txt: ie_fuzz_reader).
ie_fuzz_reader(raw)
# LibRaw's OpenMP threads spin while they wait for work: the camera RAW
# corpus replays on one, which is all such small files need.
set_tests_properties(fuzz_raw_reader PROPERTIES ENVIRONMENT OMP_NUM_THREADS=1)
