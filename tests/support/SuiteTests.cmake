# One CTest test per gtest suite.
#
# A test program starts in a tenth of a second in the Release build and
# twice that under the sanitizers (the dynamic loader binds Qt and FFmpeg,
# LeakSanitizer scans the heap at exit), and most tests take less than
# their program's start. Running each suite in one process instead of each
# case in its own keeps every test and cuts the suite's run by a third.
#
# At configure time reelwright_suite_tests() writes a small file that CTest
# reads before it runs anything; that file lists the program's tests when
# the program (or that file, or this one) is newer than the last listing, and
# includes the add_test() calls the listing made. Run by CTest, this file
# only defines reelwright_list_suites() for it.

set(REELWRIGHT_SUITE_TESTS_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# reelwright_suite_tests(target tag filter [ENVIRONMENT var=value...]
#                        [PROPERTIES name value...])
# Adds one test per suite among the tests of target that match the gtest
# filter, each with the given environment and properties; tag names this
# set among the target's sets. The tests are named after their suites, so
# two sets of one program must hold different suites.
function(reelwright_suite_tests target tag filter)
  cmake_parse_arguments(S "" "" "ENVIRONMENT;PROPERTIES" ${ARGN})
  set(props "")
  foreach(arg IN LISTS S_PROPERTIES)
    string(APPEND props " [==[${arg}]==]")
  endforeach()
  if(S_ENVIRONMENT)
    list(JOIN S_ENVIRONMENT ";" env)
    string(APPEND props " ENVIRONMENT [==[${env}]==]")
  endif()
  set(listing "${CMAKE_CURRENT_BINARY_DIR}/${target}_${tag}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_${tag}_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(NOT EXISTS [==[${listing}]==]
   OR [==[$<TARGET_FILE:${target}>]==] IS_NEWER_THAN [==[${listing}]==]
   OR [==[${include_file}]==] IS_NEWER_THAN [==[${listing}]==]
   OR [==[${REELWRIGHT_SUITE_TESTS_SCRIPT}]==] IS_NEWER_THAN [==[${listing}]==])
  include([==[${REELWRIGHT_SUITE_TESTS_SCRIPT}]==])
  reelwright_list_suites([==[$<TARGET_FILE:${target}>]==] [==[${CMAKE_CURRENT_BINARY_DIR}]==]
                         [==[${filter}]==] [==[${listing}]==] [===[${props}]===])
endif()
include([==[${listing}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Lists the program's tests that match filter, grouped by suite, and writes
# to out one add_test() per suite running exactly its listed cases.
function(reelwright_list_suites exe workdir filter out props)
  execute_process(COMMAND "${exe}" --gtest_list_tests "--gtest_filter=${filter}"
                  WORKING_DIRECTORY "${workdir}" TIMEOUT 60
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${exe} could not list its tests (${rc}):\n${text}\n${err}")
  endif()
  # Comments after a case ("# GetParam() = ...") may hold any character;
  # semicolons would split CMake's list of lines, so they go first.
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #]+)\\.")
      set(suite "${CMAKE_MATCH_1}")
      if(NOT DEFINED cases_${suite})
        list(APPEND suites "${suite}")
        set(cases_${suite} "")
      endif()
    elseif(line MATCHES "^  ([^ #]+)" AND NOT suite STREQUAL "")
      list(APPEND cases_${suite} "${suite}.${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(script "")
  foreach(suite IN LISTS suites)
    list(JOIN cases_${suite} ":" cases)
    # A suite all of whose cases skipped (no sound server, no encoder)
    # shows as skipped; one that passed some of them passes.
    string(APPEND script
      "add_test([==[${suite}]==] [==[${exe}]==] [==[--gtest_filter=${cases}]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${workdir}]==]"
      " SKIP_REGULAR_EXPRESSION [==[\\[  PASSED  \\] 0 tests]==]${props})\n")
  endforeach()
  file(WRITE "${out}" "${script}")
endfunction()
