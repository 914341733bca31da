# The NDBC caches that viz4-ndbc writes from the real latest_obs.txt, 41002.txt (as an hourly file)
# and 41008.cwind, compared with Python's own reading of the same lines; and the installed station
# index compared with the tool's output from latest_obs.txt.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME observations.ndbc_cache_oracle
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/observations/ndbc_cache_oracle.py
            $<TARGET_FILE:viz4-ndbc> ${CMAKE_SOURCE_DIR}/indices/NDBC.dat ${VIZ4_FIXTURES_DIR}/ndbc
            ${CMAKE_CURRENT_BINARY_DIR}/ndbc_cache_oracle)
  set_tests_properties(observations.ndbc_cache_oracle PROPERTIES LABELS "observations;oracle")
endif()
