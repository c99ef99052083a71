# Codec benchmarks: each figure is a ratio against a reference measured in the same run.
quor_add_bench(g711_bench SOURCES G711Bench.cpp DEPS quor_codecs benchmark::benchmark)
quor_add_bench(ilbc_bench SOURCES IlbcBench.cpp DEPS quor_codecs)
target_compile_definitions(ilbc_bench PRIVATE QUOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# G.729 Annex A against libbcg729 (a static library of Debian's libbcg729-dev).
find_path(BCG729_BENCH_INCLUDE_DIR bcg729/decoder.h REQUIRED)
find_library(BCG729_BENCH_LIBRARY NAMES libbcg729.a bcg729 REQUIRED)
quor_add_bench(g729_bench SOURCES G729Bench.cpp DEPS quor_codecs ${BCG729_BENCH_LIBRARY})
target_include_directories(g729_bench SYSTEM PRIVATE ${BCG729_BENCH_INCLUDE_DIR})
target_compile_definitions(g729_bench PRIVATE QUOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
