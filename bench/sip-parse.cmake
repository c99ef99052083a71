# SIP parser and serialiser: parse plus serialise and parse alone per message,
# heap allocations per message, and a memcpy of the same bytes as the reference
# measured in the same run.
# Run: sip_parse_bench [--reps N] [--min-ms M] shared/bench/*.sip
quor_add_bench(sip_parse_bench SOURCES SipParseBench.cpp DEPS quor_sip_message quor_sip_server)
