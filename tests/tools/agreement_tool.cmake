# The agreement tool's own checks (tools/agreement/test_agreement.py) on real warning texts of
# tests/tools/data: what its NWS decoder reads, that a comparison goes on past a segment of UGC alone,
# its file filters, its rules over what differs and its "neither reads it" row. Included by
# tests/CMakeLists.txt.
find_program(VIZ4_SYSTEM_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
add_test(NAME tools.agreement_tool COMMAND ${VIZ4_SYSTEM_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/agreement/test_agreement.py)
set_tests_properties(tools.agreement_tool PROPERTIES LABELS tools ENVIRONMENT "VIZ4_INSPECT=$<TARGET_FILE:viz4-inspect>")
