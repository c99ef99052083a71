# The AI engine's call chain (caller, AI thread, media thread) against one
# synchronous round trip between two framework threads, measured in the same run.
quor_add_bench(bench_ai_engine_chain SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/AiEngineChain.cpp DEPS quor_ai)
