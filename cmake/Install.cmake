# Installing lays out the program folder (the program and its resource folders) the way the
# program expects to find them beside itself. The per-user data folder (the decoder program and the
# model definitions) is set up by scripts/setup-data-folder, which scripts/run calls.
# Everything the install takes from the build is a dependency of viz4_install_inputs: building that
# one target (scripts/run does) is enough for `cmake --install`.
include(GNUInstallDirs)
set(VIZ4_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/viz4)
add_custom_target(viz4_install_inputs)
install(TARGETS viz4 DESTINATION ${VIZ4_PROGRAM_DIR})
add_dependencies(viz4_install_inputs viz4)
if(TARGET degrib)
  install(TARGETS degrib DESTINATION ${VIZ4_PROGRAM_DIR})
  add_dependencies(viz4_install_inputs degrib)
endif()
install(TARGETS viz4-ncdecode DESTINATION ${VIZ4_PROGRAM_DIR})
# The GRIB file the main menu's decoder test decodes, beside the program where the test looks for it.
install(FILES ${CMAKE_SOURCE_DIR}/tools/degrib/data/test.grib DESTINATION ${VIZ4_PROGRAM_DIR})
add_dependencies(viz4_install_inputs viz4-ncdecode)
get_property(generated GLOBAL PROPERTY VIZ4_GENERATED_INSTALLS)
foreach(entry ${generated})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 target)
  list(GET parts 1 file)
  list(GET parts 2 folder)
  # A folder (named with its closing "/") is installed with what the build left in it.
  if(file MATCHES "/$")
    install(DIRECTORY ${file} DESTINATION ${VIZ4_PROGRAM_DIR}/${folder})
  else()
    install(FILES ${file} DESTINATION ${VIZ4_PROGRAM_DIR}/${folder})
  endif()
  add_dependencies(viz4_install_inputs ${target})
endforeach()
# Every resource folder is in the repository; a folder's README only says what belongs in it.
foreach(dir shaders Art palettes indices ModelConfigs geodata)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} DESTINATION ${VIZ4_PROGRAM_DIR}
    PATTERN README.md EXCLUDE PATTERN *.cso EXCLUDE)
endforeach()
