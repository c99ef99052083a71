# Codec benchmarks: each figure is a ratio against a reference measured in the same run.
quor_add_bench(g711_bench SOURCES G711Bench.cpp DEPS quor_codecs benchmark::benchmark)
