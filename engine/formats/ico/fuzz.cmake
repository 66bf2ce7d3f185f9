# The fuzz targets of this codec's readers (fuzz/CMakeLists.txt: ie_fuzz_reader).
ie_fuzz_reader(ico)
ie_fuzz_reader(cur)
