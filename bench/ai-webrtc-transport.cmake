# The WebRTC transport's set-up against an aiortc pair, and its receive path per
# SRTP datagram against recvfrom plus libsrtp, each measured in the same run.
quor_add_bench(bench_webrtc_transport SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/WebRtcTransportBench.cpp
               DEPS quor_ai quor_ai_standin_support)
target_compile_definitions(bench_webrtc_transport PRIVATE QUOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
