# The wave-out device (WaveOut.h) over PulseAudio: queued PCM buffers
# played in order, each announced to a window when heard; compressed sound
# is decoded on its way in (the wave mapper, AudioDecoder over libavcodec).
pkg_check_modules(SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample)
add_library(rw_audiocodec STATIC AudioDecoder.cpp)
target_include_directories(rw_audiocodec PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(rw_audiocodec PUBLIC rw_wintypes PRIVATE PkgConfig::FFMPEG PkgConfig::SWRESAMPLE)
reelwright_warnings(rw_audiocodec)

add_library(rw_waveout STATIC WaveOutPulse.cpp)
target_include_directories(rw_waveout PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(rw_waveout PUBLIC rw_wintypes PRIVATE rw_forms rw_audiocodec PkgConfig::PULSE Threads::Threads)
reelwright_warnings(rw_waveout)
