# CPU per digest registration of the registrar against kamailio under one sipp load.
quor_add_bench(bench_registrar SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/RegistrarBench.cpp DEPS quor_sip_server)
# RSS and CPU per registration, minute by minute, of the same users re-registering for a long run.
quor_add_bench(bench_registrar_soak SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/RegistrarSoakBench.cpp DEPS quor_sip_server)
