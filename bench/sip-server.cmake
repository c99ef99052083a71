# CPU per OPTIONS request of the SIP server against kamailio under one sipp load.
quor_add_bench(bench_server_options SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ServerOptionsBench.cpp DEPS quor_sip_server)
# A synchronous call of the server library object against a two-thread condition-variable ping-pong.
quor_add_bench(bench_server_lib_call SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ServerLibCallBench.cpp DEPS quor_sip_server)
# CPU per call (INVITE to BYE, no RTP) of the SIP server against a sipp UAS under one sipp UAC load.
quor_add_bench(bench_call_load SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CallLoadBench.cpp DEPS quor_sip_server)
# A sipp phone's registration and call set-up times with and without one source flooding the server.
quor_add_bench(bench_sip_flood SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/SipFloodBench.cpp DEPS quor_sip_server)
