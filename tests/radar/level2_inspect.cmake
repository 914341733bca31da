# viz4-inspect l2: a whole volume says it is complete, and --time prints one number of milliseconds.
add_test(NAME radar.level2_inspect_complete
  COMMAND viz4-inspect l2 ${VIZ4_FIXTURES_DIR}/nexrad-l2/KDMX20250101_225441_V06)
set_tests_properties(radar.level2_inspect_complete PROPERTIES LABELS radar
  PASS_REGULAR_EXPRESSION "\"complete\":true,\"ended\":\"complete\",\"sweeps\":\\[{[^]]*\"partial\":false")
add_test(NAME radar.level2_inspect_time
  COMMAND viz4-inspect l2 --time ${VIZ4_FIXTURES_DIR}/nexrad-l2/KLSX20130206_175044_V06.gz)
set_tests_properties(radar.level2_inspect_time PROPERTIES LABELS radar
  PASS_REGULAR_EXPRESSION "^[0-9]+\\.[0-9]+\n$")
