# SIP parser and serialiser: parse plus serialise and parse alone per message,
# heap allocations per message, and as references measured in the same run a
# memcpy of the same bytes and libosip2 parsing and serialising them.
# Run: sip_parse_bench [--reps N] [--min-ms M] shared/bench/*.sip
quor_add_bench(sip_parse_bench SOURCES SipParseBench.cpp DEPS quor_sip_message)
# libosip2 is a reference of this benchmark only; without it the program
# still builds and prints the memcpy reference.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(QUOR_OSIP2 QUIET IMPORTED_TARGET libosip2)
endif()
if(QUOR_OSIP2_FOUND)
  target_link_libraries(sip_parse_bench PRIVATE PkgConfig::QUOR_OSIP2)
  target_compile_definitions(sip_parse_bench PRIVATE QUOR_BENCH_OSIP2=1)
else()
  message(STATUS "libosip2 not found: sip_parse_bench runs without its reference")
endif()
