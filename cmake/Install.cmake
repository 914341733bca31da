# Installing lays out the program folder (the program and its resource folders) the way the
# program expects to find them beside itself. The per-user data folder (the decoder program and the
# model definitions) is set up by scripts/setup-data-folder, which scripts/run calls.
include(GNUInstallDirs)
set(VIZ4_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/viz4)
install(TARGETS viz4 DESTINATION ${VIZ4_PROGRAM_DIR})
if(TARGET degrib)
  install(TARGETS degrib DESTINATION ${VIZ4_PROGRAM_DIR})
endif()
if(TARGET viz4_citydb_data)
  install(FILES ${VIZ4_CITYDB_FILE} DESTINATION ${VIZ4_PROGRAM_DIR}/geodata)
endif()
# Every resource folder is in the repository; a folder's README only says what belongs in it.
foreach(dir shaders Art palettes indices ModelConfigs geodata)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} DESTINATION ${VIZ4_PROGRAM_DIR}
    PATTERN README.md EXCLUDE PATTERN *.cso EXCLUDE)
endforeach()
