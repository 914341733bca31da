# The program-start tests run the built program itself, and the installed one: installing needs
# everything the install lays out built too (the decoder program, the city and map-line files).
if(TARGET viz4_shell_tests AND TARGET viz4)
  add_dependencies(viz4_shell_tests viz4 viz4_install_inputs)
  # The installed program is watched and closed through the display server.
  target_link_libraries(viz4_shell_tests PRIVATE xcb)
endif()
