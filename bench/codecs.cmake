# Codec benchmarks: each figure is a ratio against a reference measured in the same run.
quor_add_bench(g711_bench SOURCES G711Bench.cpp DEPS quor_codecs benchmark::benchmark)
quor_add_bench(ilbc_bench SOURCES IlbcBench.cpp DEPS quor_codecs)
target_compile_definitions(ilbc_bench PRIVATE QUOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
