# CPU per OPTIONS request of the SIP server against kamailio under one sipp load.
quor_add_bench(bench_server_options SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ServerOptionsBench.cpp DEPS quor_sip_server)
