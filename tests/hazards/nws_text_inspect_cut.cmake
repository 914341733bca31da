# viz4-inspect text on a cancel-and-continue product cut inside its continuing segment: the cut product
# is marked incomplete and still reads as the continuation with its emergency; the whole one is complete.
# Included by tests/CMakeLists.txt to add the test; run with -P to do it.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME nws_inspect_text_cut
    COMMAND ${CMAKE_COMMAND} -DINSPECT=$<TARGET_FILE:viz4-inspect>
            -DFIXTURE=${VIZ4_FIXTURES_DIR}/nws-text/pyiem/warnings/TORE_SVS_E.txt
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/nws_inspect_text_cut -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(nws_inspect_text_cut PROPERTIES LABELS hazards)
  return()
endif()

cmake_policy(SET CMP0054 NEW)
file(MAKE_DIRECTORY ${WORK})
file(READ ${FIXTURE} text)
string(FIND "${text}" "TORNADO...RADAR INDICATED" at)
math(EXPR at "${at} + 24")
string(SUBSTRING "${text}" 0 ${at} cutText)
file(WRITE ${WORK}/cut.txt "${cutText}")
foreach(name whole cut)
  if(name STREQUAL "whole")
    set(file ${FIXTURE})
    set(expected "true")
  else()
    set(file ${WORK}/cut.txt)
    set(expected "false")
  endif()
  execute_process(COMMAND ${INSPECT} text ${file} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  message("${out}${err}")
  if(NOT rc EQUAL 0 OR err MATCHES "runtime error|Sanitizer")
    message(FATAL_ERROR "viz4-inspect text failed on the ${name} product (${rc})")
  endif()
  if(NOT out MATCHES "\"complete\":${expected},\"vtec\":\\[{\"action\":\"CON\"" OR NOT out MATCHES "\"emergency\":true"
     OR out MATCHES "\"action\":\"CAN\"")
    message(FATAL_ERROR "the ${name} product is not read as the continuation marked complete: ${expected}")
  endif()
endforeach()
