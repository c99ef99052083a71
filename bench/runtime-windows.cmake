# Event records through an event window against a bare locked queue with an
# eventfd wake-up, measured in the same run.
quor_add_bench(bench_event_window SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/EventWindowBench.cpp DEPS quor_runtime)
