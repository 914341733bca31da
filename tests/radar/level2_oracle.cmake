# Level II volumes compared with the independent npm decoder nexrad-level-2-data (MIT): every full
# archive of the fixtures and the real-time chunk run. The package is installed into the build
# folder when the test first runs.
find_program(NODE_EXECUTABLE node)
if(NODE_EXECUTABLE)
  file(GLOB LEVEL2_ORACLE_INPUTS ${VIZ4_FIXTURES_DIR}/nexrad-l2/*)
  add_test(NAME radar.level2_oracle
    COMMAND ${NODE_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/radar/level2_oracle.js
            $<TARGET_FILE:viz4-inspect> ${CMAKE_BINARY_DIR}/oracles/l2
            ${LEVEL2_ORACLE_INPUTS} ${VIZ4_FIXTURES_DIR}/nexrad-l2-chunks/230)
  set_tests_properties(radar.level2_oracle PROPERTIES LABELS "radar;oracle" SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()
