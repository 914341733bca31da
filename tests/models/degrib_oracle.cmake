# Our decoder program against ecCodes' own tools (grib_ls, grib_get_data) on every real GRIB
# fixture: inventory offsets, every decoded value after the unit conversion and row order,
# metadata keys and probe positions. One test per file so that they run side by side.
if(TARGET degrib)
  find_package(Python3 COMPONENTS Interpreter)
  find_program(GRIB_GET_DATA grib_get_data)
  if(TARGET viz4_models_tests)
    # The model tests run the decoder program too.
    add_dependencies(viz4_models_tests degrib)
  endif()
  if(Python3_Interpreter_FOUND AND GRIB_GET_DATA)
    file(GLOB DEGRIB_ORACLE_FILES CONFIGURE_DEPENDS ${VIZ4_FIXTURES_DIR}/grib2/pygrib/*)
    # ecCodes' own sample messages add GRIB1, polar stereographic and Gaussian grids.
    find_program(CODES_INFO codes_info)
    if(CODES_INFO)
      execute_process(COMMAND ${CODES_INFO} -s OUTPUT_VARIABLE ECCODES_SAMPLES OUTPUT_STRIP_TRAILING_WHITESPACE)
      foreach(sample regular_ll_sfc_grib1.tmpl regular_ll_pl_grib1.tmpl polar_stereographic_sfc_grib2.tmpl
                     regular_gg_sfc_grib2.tmpl)
        if(EXISTS ${ECCODES_SAMPLES}/${sample})
          list(APPEND DEGRIB_ORACLE_FILES ${ECCODES_SAMPLES}/${sample})
        endif()
      endforeach()
    endif()
    foreach(grib ${DEGRIB_ORACLE_FILES})
      get_filename_component(name ${grib} NAME)
      set(test degrib_oracle_${name})
      add_test(NAME ${test}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/models/degrib_oracle.py
                $<TARGET_FILE:degrib> ${CMAKE_BINARY_DIR}/oracles/degrib/${name} ${grib})
      set_tests_properties(${test} PROPERTIES LABELS "models;oracle" TIMEOUT 900)
    endforeach()
  endif()
endif()
