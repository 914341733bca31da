# The storm-cell cones and live moves compared with GeographicLib (Debian python3-geographiclib,
# which only the system's Python sees).
add_executable(viz4_storm_cone_points ${CMAKE_CURRENT_SOURCE_DIR}/radar_display/storm_cone_tool.cpp)
target_link_libraries(viz4_storm_cone_points PRIVATE viz4_radar_display)
find_program(VIZ4_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(VIZ4_SYSTEM_PYTHON3)
  add_test(NAME radar_display.storm_cone_oracle
    COMMAND ${VIZ4_SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/radar_display/storm_cone_oracle.py
            $<TARGET_FILE:viz4_storm_cone_points>)
  set_tests_properties(radar_display.storm_cone_oracle PROPERTIES LABELS "radar_display;oracle"
    SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

# The manual track's cones, swath cities and arrival times compared with GeographicLib and Shapely.
add_executable(viz4_manual_track_points ${CMAKE_CURRENT_SOURCE_DIR}/radar_display/manual_track_tool.cpp)
target_link_libraries(viz4_manual_track_points PRIVATE viz4_radar_display)
if(VIZ4_SYSTEM_PYTHON3)
  add_test(NAME radar_display.manual_track_oracle
    COMMAND ${VIZ4_SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/radar_display/manual_track_oracle.py
            $<TARGET_FILE:viz4_manual_track_points>)
  set_tests_properties(radar_display.manual_track_oracle PROPERTIES LABELS "radar_display;oracle"
    SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
