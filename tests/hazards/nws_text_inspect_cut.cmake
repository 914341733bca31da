# viz4-inspect text on a cancel-and-continue product cut inside its continuing segment: the cut product
# is marked incomplete and still reads as the continuation with its emergency; the whole one is complete.
# A file of two warnings cut after the second one's P-VTEC line shows that warning, incomplete; a watch
# outline product cut before its outline is incomplete.
# Included by tests/CMakeLists.txt to add the test; run with -P to do it.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME nws_inspect_text_cut
    COMMAND ${CMAKE_COMMAND} -DINSPECT=$<TARGET_FILE:viz4-inspect>
            -DTEXTS=${VIZ4_FIXTURES_DIR}/nws-text
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/nws_inspect_text_cut -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(nws_inspect_text_cut PROPERTIES LABELS hazards)
  return()
endif()

cmake_policy(SET CMP0054 NEW)
file(MAKE_DIRECTORY ${WORK})
set(FIXTURE ${TEXTS}/pyiem/warnings/TORE_SVS_E.txt)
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

# Cuts of the text at the start of a line: `file` up to the line after the first `after`.
function(cut_after file after out)
  file(READ ${file} text)
  string(FIND "${text}" "${after}" at)
  string(SUBSTRING "${text}" ${at} -1 rest)
  string(FIND "${rest}" "\n" lf)
  math(EXPR at "${at} + ${lf} + 1")
  string(SUBSTRING "${text}" 0 ${at} cutText)
  file(WRITE ${out} "${cutText}")
endfunction()

cut_after(${TEXTS}/scwx/warnings_20210606_22-08.txt "/O.NEW.KBOU.SV.W.0061." ${WORK}/two.txt)
execute_process(COMMAND ${INSPECT} text ${WORK}/two.txt OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "\"complete\":true,\"vtec\":\\[{\"action\":\"NEW\",\"office\":\"KBOU\",[^}]*\"event_number\":60,"
   OR NOT out MATCHES "\"complete\":false,\"vtec\":\\[{\"action\":\"NEW\",\"office\":\"KBOU\",[^}]*\"event_number\":61,")
  message(FATAL_ERROR "the warning cut after its P-VTEC line is not shown as incomplete")
endif()

cut_after(${TEXTS}/pyiem/spc/SAW3.txt "MAX TOPS" ${WORK}/saw.txt)
execute_process(COMMAND ${INSPECT} text ${WORK}/saw.txt OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "\"complete\":false,.*\"polygon\":\\[\\],.*\"watch_number\":503")
  message(FATAL_ERROR "the watch cut before its outline is not shown as incomplete")
endif()
