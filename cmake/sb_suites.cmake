# Run by ctest before the tests (cmake -P style include): lists the suites of
# one GoogleTest program and adds a test per suite, named <program>.<suite>,
# that runs that suite's cases in one process.  A failing case still shows by
# name in the output (`[  FAILED  ] Suite.Case`); a suite that passed with a
# case skipped shows as skipped (testsupport/test_main.cpp).
#
# In: SB_EXE (the program), SB_EMULATOR, SB_WORKDIR, SB_TIMEOUT, SB_COST (ctest's
# starting order where it has no timings yet), SB_OUT (the file of add_test
# lines written here and included by ctest).

execute_process(
  COMMAND ${SB_EMULATOR} ${SB_EXE} --gtest_list_tests
  WORKING_DIRECTORY ${SB_WORKDIR}
  TIMEOUT 60
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
get_filename_component(program ${SB_EXE} NAME)
if(NOT rc EQUAL 0)
  # A program that cannot list its cases shows as one failing test.
  string(REPLACE "\n" " " errors "${errors}")
  file(WRITE ${SB_OUT} "add_test([==[${program}.listing]==] ${SB_EMULATOR} [==[${SB_EXE}]==] --gtest_list_tests)\n")
  return()
endif()

set(text "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end in '.', before an
  # optional "  # TypeParam = ..." comment; case lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    string(APPEND text
      "add_test([==[${program}.${suite}]==] ${SB_EMULATOR} [==[${SB_EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${program}.${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${SB_WORKDIR}]==] TIMEOUT ${SB_TIMEOUT} COST ${SB_COST}\n"
      "  ENVIRONMENT SB_SKIP_EXIT_STATUS=77 SKIP_RETURN_CODE 77)\n")
  endif()
endforeach()
file(WRITE ${SB_OUT} "${text}")
