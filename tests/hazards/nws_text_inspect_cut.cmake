# viz4-inspect text on a cancel-and-continue product cut inside its continuing segment: the cut product
# is marked incomplete and still reads as the continuation with its emergency; the whole one is complete.
# A file of two warnings cut after the second one's P-VTEC line shows that warning, incomplete; a watch
# outline product cut before its outline is incomplete. A cut input exits 1, a whole one 0.
# Included by tests/CMakeLists.txt to add the test; run with -P to do it.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME nws_inspect_text_cut
    COMMAND ${CMAKE_COMMAND} -DINSPECT=$<TARGET_FILE:viz4-inspect> -DSOURCE=${CMAKE_SOURCE_DIR}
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
  if(err MATCHES "runtime error|Sanitizer" OR (name STREQUAL "whole" AND NOT rc EQUAL 0) OR
     (name STREQUAL "cut" AND NOT rc EQUAL 1))
    message(FATAL_ERROR "viz4-inspect text exits ${rc} on the ${name} product")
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
if(NOT rc EQUAL 1 OR NOT out MATCHES "\"complete\":true,\"vtec\":\\[{\"action\":\"NEW\",\"office\":\"KBOU\",[^}]*\"event_number\":60,"
   OR NOT out MATCHES "\"complete\":false,\"vtec\":\\[{\"action\":\"NEW\",\"office\":\"KBOU\",[^}]*\"event_number\":61,")
  message(FATAL_ERROR "the warning cut after its P-VTEC line is not shown as incomplete")
endif()

cut_after(${TEXTS}/pyiem/spc/SAW3.txt "MAX TOPS" ${WORK}/saw.txt)
execute_process(COMMAND ${INSPECT} text ${WORK}/saw.txt OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
if(NOT rc EQUAL 1 OR NOT out MATCHES "\"complete\":false,.*\"polygon\":\\[\\],.*\"watch_number\":503")
  message(FATAL_ERROR "the watch cut before its outline is not shown as incomplete")
endif()

# The real hourly file of 2021-06-04 21Z cut inside bulletins without a P-VTEC line: the Marine Weather
# Statement from Miami inside its coordinate list, and the Special Marine Warning from Mount Holly of
# 21:32 inside its lines before the P-VTEC one, at the end of its AWIPS line and inside its WMO heading.
# The cut bulletin gives a line
# marked incomplete (under its heading once a whole line holds it), never no line, and the exit status
# says so; the products before it stay whole.
set(HOURLY ${SOURCE}/tests/hazards/data/warnings/warnings_20210604_21.txt)
# Byte offsets in the file (its lines end in CR CR LF).
function(byte_offset text out)
  execute_process(COMMAND grep -a -b -o -F "${text}" ${HOURLY} OUTPUT_VARIABLE found)
  string(REGEX MATCH "^[0-9]+" offset "${found}")
  set(${out} ${offset} PARENT_SCOPE)
endfunction()
byte_offset("LAT...LON 2682 8068" mws)
byte_offset("WHUS51 KPHI 042132" smw)
math(EXPR mwsCut "${mws} + 25")
math(EXPR smwCut "${smw} + 40")
math(EXPR lineEndCut "${smw} + 30")
math(EXPR headingCut "${smw} + 10")
foreach(case "mws|${mwsCut}|MWSMFL" "smw|${smwCut}|SMWPHI" "line-end|${lineEndCut}|SMWPHI" "heading|${headingCut}|null")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 at)
  list(GET parts 2 awips)
  execute_process(COMMAND head -c ${at} ${HOURLY} OUTPUT_FILE ${WORK}/hourly-${name}.txt)
  execute_process(COMMAND ${INSPECT} text ${WORK}/hourly-${name}.txt OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  # The last line, and the lines before it.
  string(STRIP "${out}" out)
  string(FIND "${out}" "\n" lastBreak REVERSE)
  math(EXPR from "${lastBreak} + 1")
  string(SUBSTRING "${out}" ${from} -1 last)
  set(lines "")
  if(lastBreak GREATER 0)
    string(SUBSTRING "${out}" 0 ${lastBreak} lines)
  endif()
  if(awips STREQUAL "null")
    set(product "{\"awips_id\":null")
  else()
    set(product "{\"awips_id\":\"${awips}\"")
  endif()
  string(FIND "${last}" "\"product\":${product}" named)
  if(NOT rc EQUAL 1 OR named EQUAL -1 OR NOT last MATCHES "\"complete\":false" OR
     "${lines}" MATCHES "\"complete\":false" OR err MATCHES "runtime error|Sanitizer")
    message(FATAL_ERROR "the hourly file cut inside ${awips} (${rc}): ${last}")
  endif()
endforeach()
