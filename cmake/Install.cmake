# Installing lays out the program folder (the program and its resource folders) the way the
# program expects to find them beside itself. The per-user data folder is set up by scripts/run.
include(GNUInstallDirs)
set(VIZ4_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/viz4)
install(TARGETS viz4 DESTINATION ${VIZ4_PROGRAM_DIR})
if(TARGET degrib)
  install(TARGETS degrib DESTINATION ${VIZ4_PROGRAM_DIR})
endif()
foreach(dir shaders Art palettes indices ModelConfigs)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} DESTINATION ${VIZ4_PROGRAM_DIR})
endforeach()
