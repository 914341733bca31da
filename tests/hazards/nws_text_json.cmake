# viz4-inspect text over real warning and watch products.
set(_nws ${VIZ4_FIXTURES_DIR}/nws-text)
add_test(NAME nws_inspect_text_warning
  COMMAND viz4-inspect text ${_nws}/pyiem/warnings/TORtag.txt)
set_tests_properties(nws_inspect_text_warning PROPERTIES LABELS hazards
  PASS_REGULAR_EXPRESSION "\"ugc\":\\[\"IAC117\",\"IAC125\",\"IAC135\"\\].*\"motion\":{\"time\":\"2011-08-07T04:36:00Z\",\"direction\":245,\"speed_kt\":39,\"points\":\\[\\[41.08,-93.12\\]\\]}.*\"hail_size_in\":2.75")
add_test(NAME nws_inspect_text_open_begin
  COMMAND viz4-inspect text ${_nws}/pyiem/warnings/TORE_SVS_F.txt)
set_tests_properties(nws_inspect_text_open_begin PROPERTIES LABELS hazards
  PASS_REGULAR_EXPRESSION "\"action\":\"CON\",\"office\":\"KDMX\",\"phenomenon\":\"TO\",\"significance\":\"W\",\"event_number\":43,\"begin\":null,\"end\":\"2018-07-19T21:45:00Z\"")
add_test(NAME nws_inspect_text_watch
  COMMAND viz4-inspect text ${_nws}/pyiem/spc/SAW-replaces.txt)
set_tests_properties(nws_inspect_text_watch PROPERTIES LABELS hazards
  PASS_REGULAR_EXPRESSION "\"watch_number\":153,\"watch_type\":\"SEVERE THUNDERSTORM\",\"replaces\":152")
add_test(NAME nws_inspect_text_not_a_warning
  COMMAND viz4-inspect text ${_nws}/pyiem/tropical/TCPAT1.txt)
set_tests_properties(nws_inspect_text_not_a_warning PROPERTIES LABELS hazards WILL_FAIL TRUE)
