# One trivial request through the PBX library object over the real SIP layer
# (two synchronous hops) against a two-thread condition-variable ping-pong,
# unpinned and with every thread on one core.
quor_add_bench(bench_pbx_request SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/PbxRequestBench.cpp DEPS quor_telephony)
