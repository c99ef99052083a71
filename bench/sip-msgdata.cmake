# SIP message data object: Parse plus ToText of each input message as a ratio
# against the bare parse plus serialise of the codec, measured in the same run.
# Run: msgdata_bench [--reps N] [--min-ms M] shared/bench/*.sip
quor_add_bench(msgdata_bench SOURCES MsgDataBench.cpp DEPS quor_sip_message quor_sip_server)
