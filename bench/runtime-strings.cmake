# Runtime strings and hash tables: each figure is a ratio against a standard-library or C-library reference measured in the same run.
quor_add_bench(strings_hash_bench SOURCES StringsHashBench.cpp DEPS quor_runtime benchmark::benchmark)
