# viz4_library(<name> DIRS <folders> [DEPS <libraries>])
# One static library per subsystem; every .cpp in its folders belongs to it, so adding a unit
# needs no change here. A folder with no sources yet gives an interface library.
function(viz4_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/Source/V7)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/Source/V7)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# viz4_install_generated(<target> <file> <folder>)
# A file that the build makes (not one the repository holds) and the install lays out in <folder>
# beside the program: recorded with the target that makes it, so that cmake/Install.cmake installs
# it and the target viz4_install_inputs, which scripts/run builds, builds it first. A <file> ending
# in "/" is a folder the target fills, installed with its contents into <folder>.
function(viz4_install_generated target file folder)
  set_property(GLOBAL APPEND PROPERTY VIZ4_GENERATED_INSTALLS "${target}|${file}|${folder}")
endfunction()
