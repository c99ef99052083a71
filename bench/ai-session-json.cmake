# A session update of a 100 KB prompt and 20 tools against RapidJSON's writer
# emitting the same text directly.
quor_add_bench(session_json_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/SessionJsonBench.cpp
               DEPS quor_ai benchmark::benchmark)
