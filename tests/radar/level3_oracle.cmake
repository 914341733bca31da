# Level III products compared with the independent npm decoder nexrad-level-3-data (MIT), which is
# installed into the build folder when the test first runs.
find_program(NODE_EXECUTABLE node)
if(NODE_EXECUTABLE)
  add_test(NAME radar.level3_oracle
    COMMAND ${NODE_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/radar/level3_oracle.js
            $<TARGET_FILE:viz4-inspect> ${VIZ4_FIXTURES_DIR}/nexrad-l3 ${CMAKE_BINARY_DIR}/oracles/l3)
  set_tests_properties(radar.level3_oracle PROPERTIES LABELS "radar;oracle" SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
