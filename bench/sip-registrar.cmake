# CPU per digest registration of the registrar against kamailio under one sipp load.
quor_add_bench(bench_registrar SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/RegistrarBench.cpp DEPS quor_sip_server)
