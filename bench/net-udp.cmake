# Completion delivery per datagram of the media UDP socket, against a raw
# epoll read loop measured in the same run.
quor_add_bench(bench_udp_delivery SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/UdpDeliveryBench.cpp DEPS quor_net)
# SIP over UDP through the transport facade to the SIP core's callback,
# against a bare recvmmsg loop measured in the same run.
quor_add_bench(bench_sip_udp_ingest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/SipUdpIngestBench.cpp DEPS quor_net)
