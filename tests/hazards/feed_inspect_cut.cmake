# viz4-inspect's feed subcommands on a whole real file and on its first three fifths: the whole one
# reads as complete, the cut one as not complete with a reason, and the exit status says so.
# Included by tests/CMakeLists.txt to add the test; run with -P to do it.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME feed_inspect_cut
    COMMAND ${CMAKE_COMMAND} -DINSPECT=$<TARGET_FILE:viz4-inspect> -DSOURCE=${CMAKE_SOURCE_DIR}
            -DFIXTURES=${VIZ4_FIXTURES_DIR} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/feed_inspect_cut
            -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(feed_inspect_cut PROPERTIES LABELS hazards)
  return()
endif()

file(MAKE_DIRECTORY ${WORK})
set(D ${SOURCE}/tests/hazards/data)
# subcommand, option (or -), file
set(cases
  "discussion|--now=2025-04-06T21:00Z|${D}/spc-md/md0428-0425-20250406.txt"
  "codsus|--now=2021-06-28T20:00Z|${D}/WPC_sfc_fronts_20210628_1800.txt"
  "hdob|-|${D}/urnt15_karl_20221012_1303.txt"
  "tcvitals|--now=2022-09-28T06:00Z|${D}/tcvitals_2019_2022.txt"
  "atcf|-|${FIXTURES}/atcf/bal012019.dat"
  "atcf|-|${FIXTURES}/atcf/aal012019.dat.gz"
  "alerts|-|${D}/nws-alerts/orz006-20170303.atom"
  "earthquakes|--now=2019-09-27T12:00Z|${SOURCE}/tests/models/data/usgs_all_day_20190927.csv")
include(${SOURCE}/tests/support/inspect_cut.cmake)
set(index 0)
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 command)
  list(GET parts 1 option)
  list(GET parts 2 file)
  if(option STREQUAL "-")
    set(option "")
  endif()
  get_filename_component(name ${file} NAME)
  inspect_whole_and_cut(${INSPECT} ${command} "${option}" ${file} ${WORK}/${index}-${name}
                        "\"complete\":false,\"reason\":")
  math(EXPR index "${index} + 1")
endforeach()
