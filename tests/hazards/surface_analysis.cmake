# The surface-analysis loader tests run the decoder program on a real GRIB file.
if(TARGET degrib AND TARGET viz4_hazards_tests)
  add_dependencies(viz4_hazards_tests degrib)
endif()
