# The fuzz target of this codec (fuzz/CMakeLists.txt: ie_fuzz_target): the AVI
# structure and its frames, with its own harness.
ie_fuzz_target(avi_reader avi_reader.cpp)
