# The TCP listener's accept path per message with 100, 1,000 and 3,000 idle
# accepted connections open and after they closed, against none, in the same run.
quor_add_bench(bench_stream_accept SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/StreamAcceptBench.cpp DEPS quor_net)
