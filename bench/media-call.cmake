# One media thread carrying G.711 calls through their pipes, against a raw
# epoll UDP echo at the same packet rate, measured in the same run.
quor_add_bench(bench_call_media SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CallMediaBench.cpp DEPS quor_media_call)
