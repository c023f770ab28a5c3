# The wave-out device (WaveOut.h) over PulseAudio: queued PCM buffers
# played in order, each announced to a window when heard.
add_library(rw_waveout STATIC WaveOutPulse.cpp)
target_include_directories(rw_waveout PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(rw_waveout PUBLIC rw_wintypes PRIVATE rw_forms PkgConfig::PULSE Threads::Threads)
reelwright_warnings(rw_waveout)
