# Posting and completion delivery of the framework threads, against bare
# condition-variable and epoll/eventfd loops measured in the same run.
quor_add_bench(bench_post_roundtrip SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/PostRoundTrip.cpp DEPS quor_runtime)
