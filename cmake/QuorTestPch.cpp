// Only carries the test executables' precompiled header; quor_use_test_pch in
// QuorHelpers.cmake builds it, never a test run. gtest_main supplies main().
