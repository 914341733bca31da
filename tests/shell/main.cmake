# The program-start tests run the built program itself.
if(TARGET viz4_shell_tests AND TARGET viz4)
  add_dependencies(viz4_shell_tests viz4)
  target_compile_definitions(viz4_shell_tests PRIVATE VIZ4_EXE="$<TARGET_FILE:viz4>")
endif()
