# New TLS handshakes per second of our listener against openssl s_server with
# the same certificate, both driven by openssl s_time in the same run.
quor_add_bench(bench_tls_handshake SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/TlsHandshakeBench.cpp
               DEPS quor_net quor_test_support)
target_compile_definitions(bench_tls_handshake PRIVATE QUOR_TLS_BENCH_DATA="${CMAKE_SOURCE_DIR}/tests/net/data/tls")
