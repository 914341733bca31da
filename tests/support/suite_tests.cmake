# Read by ctest before it runs (a test include file): makes the ctest tests of one test program from
# the program's own list of test cases. A suite is one ctest test that runs all its cases in one
# process (most of a short case's time is the start of the process: linking, Qt, the GL context);
# the suites named in SUITE_CASES run a process per case, named Suite.Case, where a case needs a
# fresh process or a suite's cases take minutes each.
#
# Set by the include file the build generates: SUITE_PROGRAM, SUITE_WORKING_DIR, SUITE_CASES (a list),
# SUITE_PROPERTIES (set_tests_properties arguments), SUITE_LIST_FILE (where the made tests are kept),
# SUITE_INCLUDE_FILE (that include file: a change to it makes the tests again).


if(NOT EXISTS "${SUITE_PROGRAM}")
  get_filename_component(_name "${SUITE_PROGRAM}" NAME)
  add_test(${_name}_NOT_BUILT ${_name}_NOT_BUILT)
  return()
endif()

if(NOT EXISTS "${SUITE_LIST_FILE}" OR NOT "${SUITE_LIST_FILE}" IS_NEWER_THAN "${SUITE_PROGRAM}"
   OR NOT "${SUITE_LIST_FILE}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}"
   OR NOT "${SUITE_LIST_FILE}" IS_NEWER_THAN "${SUITE_INCLUDE_FILE}")
  execute_process(COMMAND "${SUITE_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${SUITE_WORKING_DIR}" TIMEOUT 60
    OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "${SUITE_PROGRAM} --gtest_list_tests failed (${_result}):\n${_listing}\n${_errors}")
  endif()

  # The list: "Suite." lines (perhaps "  # TypeParam = ..." after them), each followed by its cases
  # indented by two blanks (perhaps "  # GetParam() = ..." after them).
  set(_out "")
  set(_suite "")
  string(REPLACE ";" "\\;" _listing "${_listing}")
  string(REPLACE "\n" ";" _lines "${_listing}")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "  #.*$" "" _line "${_line}")
    if(_line MATCHES "^([^ ]+)\\.$")
      set(_suite "${CMAKE_MATCH_1}")
      list(FIND SUITE_CASES "${_suite}" _by_case)
      if(_by_case EQUAL -1)
        string(APPEND _out "add_test([==[${_suite}]==] [==[${SUITE_PROGRAM}]==] [==[--gtest_filter=${_suite}.*]==])\n"
          "set_tests_properties([==[${_suite}]==] PROPERTIES WORKING_DIRECTORY [==[${SUITE_WORKING_DIR}]==] ${SUITE_PROPERTIES})\n")
      endif()
    elseif(_line MATCHES "^  ([^ ]+)$" AND NOT _by_case EQUAL -1)
      set(_test "${_suite}.${CMAKE_MATCH_1}")
      string(APPEND _out "add_test([==[${_test}]==] [==[${SUITE_PROGRAM}]==] [==[--gtest_filter=${_test}]==])\n"
        "set_tests_properties([==[${_test}]==] PROPERTIES WORKING_DIRECTORY [==[${SUITE_WORKING_DIR}]==] ${SUITE_PROPERTIES})\n")
    endif()
  endforeach()
  file(WRITE "${SUITE_LIST_FILE}" "${_out}")
endif()
include("${SUITE_LIST_FILE}")
