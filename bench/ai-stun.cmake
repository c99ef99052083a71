# STUN messages of the connectivity checks against the bare digests of the same bytes.
find_package(ZLIB REQUIRED)
quor_add_bench(stun_bench SOURCES StunBench.cpp DEPS quor_ai benchmark::benchmark ZLIB::ZLIB)
