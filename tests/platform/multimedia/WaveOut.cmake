# Tests of the wave-out device. They play into the test sound server's
# null sink and record its monitor, so no two of them may run at once, nor
# beside any other test that plays to that sink (use the same lock there).
add_executable(WaveOutTest WaveOutTest.cpp)
target_link_libraries(WaveOutTest PRIVATE rw_testsupport rw_waveout)
reelwright_warnings(WaveOutTest)
gtest_discover_tests(WaveOutTest DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES TIMEOUT 600 RESOURCE_LOCK pulse_test_sink)
