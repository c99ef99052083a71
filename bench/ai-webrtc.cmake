# DTLS handshakes and SRTP of the WebRTC leg, against bare OpenSSL and libsrtp2 in the same run.
quor_add_bench(bench_webrtc_crypto SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/WebRtcCryptoBench.cpp DEPS quor_ai)
