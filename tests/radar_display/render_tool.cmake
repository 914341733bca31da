# viz4_render_sweep: a test tool (not part of the program) that draws one sweep of a real Level II
# volume over the globe off-screen and writes it as a PNG. The test runs it on a fixture volume.
add_executable(viz4_render_sweep ${CMAKE_CURRENT_SOURCE_DIR}/radar_display/render_sweep_tool.cpp)
target_link_libraries(viz4_render_sweep PRIVATE viz4_radar_display viz4_test_support)
add_test(NAME radar_display.render_sweep_png
  COMMAND viz4_render_sweep ${VIZ4_FIXTURES_DIR}/nexrad-l2-trimmed/KTLX20190525_222419.bin KTLX
          ${CMAKE_BINARY_DIR}/radar_display_render_sweep.png 0 0 640 480 600)
set_tests_properties(radar_display.render_sweep_png PROPERTIES LABELS "radar_display;gl" TIMEOUT 300)

# Every full message-31 volume of the fixtures draws, whatever its packing: bzip2 LDM records,
# gzip, a TDWR archive. (The legacy message-1 volumes there hold no radials the engine keeps.)
foreach(volume KDMX20250101_225441_V06:KDMX KLSX20130206_175044_V06.gz:KLSX KTLX20100501_000444_V03.gz:KTLX
               Level2_TSTL_20220213_2357.ar2v:TSTL)
  string(REPLACE ":" ";" parts ${volume})
  list(GET parts 0 file)
  list(GET parts 1 site)
  add_test(NAME radar_display.render_sweep_full_${site}
    COMMAND viz4_render_sweep ${VIZ4_FIXTURES_DIR}/nexrad-l2/${file} ${site}
            ${CMAKE_BINARY_DIR}/radar_display_render_sweep_${site}.png 0 0 320 240 600)
  set_tests_properties(radar_display.render_sweep_full_${site} PROPERTIES LABELS "radar_display;gl" TIMEOUT 300)
endforeach()
