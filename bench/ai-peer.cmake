# The AI peer's audio bridge (pipe, SRTP, UDP and back through a C++ far end):
# round trip against bare SEQPACKET plus UDP, CPU per call against an epoll loop.
quor_add_bench(bench_ai_peer_bridge SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/AiPeerBridgeBench.cpp
               DEPS quor_ai quor_net)
