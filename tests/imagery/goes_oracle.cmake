# The GOES-R fixed-grid files against pyproj's geostationary projection (the committed files also
# equal the generator's output), and the netCDF import against the netCDF4 Python module's reading
# of files it writes itself.
# The system's Python: the oracles' modules are Debian packages (python3-pyproj, python3-netcdf4).
find_program(VIZ4_SYSTEM_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(VIZ4_SYSTEM_PYTHON3 AND TARGET viz4-goesgrid)
  add_test(NAME goes_grid_oracle
    COMMAND ${VIZ4_SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/imagery/goes_grid_oracle.py
            $<TARGET_FILE:viz4-goesgrid> ${CMAKE_SOURCE_DIR}/geodata ${CMAKE_BINARY_DIR}/oracles/goesgrid)
  set_tests_properties(goes_grid_oracle PROPERTIES LABELS "imagery;oracle" TIMEOUT 300)
endif()
if(VIZ4_SYSTEM_PYTHON3 AND TARGET viz4-inspect)
  add_test(NAME goes_netcdf_oracle
    COMMAND ${VIZ4_SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/imagery/goes_netcdf_oracle.py
            $<TARGET_FILE:viz4-inspect> ${CMAKE_BINARY_DIR}/oracles/goesnc)
  set_tests_properties(goes_netcdf_oracle PROPERTIES LABELS "imagery;oracle" TIMEOUT 300)
endif()
