# Windows: the job path of started programs and the start-up box of SEND.EXE, and one whole
# job of SEND.EXE under Wine against aiosmtpd and the SQLite member table of the Linux tests,
# plain and with STARTTLS.
add_executable(job_path_probe "${CMAKE_CURRENT_LIST_DIR}/probe/JobPathProbe.cpp")
target_link_libraries(job_path_probe PRIVATE sendcore)
target_compile_definitions(test_app PRIVATE
  SEND_JOB_PATH_PROBE="$<TARGET_FILE:job_path_probe>" SEND_EXE="$<TARGET_FILE:send>")
add_dependencies(test_app job_path_probe send)

set(SEND_POSIX_PROGRAM "" CACHE FILEPATH
  "The Linux send program whose files SEND.EXE's are compared with (optional)")
add_test(NAME e2e.windows
  COMMAND /usr/bin/python3 -m unittest -v test_windows
  WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}/e2e")
set_tests_properties(e2e.windows PROPERTIES
  ENVIRONMENT "SEND_EXE=$<TARGET_FILE:send>;SEND_POSIX_PROGRAM=${SEND_POSIX_PROGRAM};SEND_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts;PYTHONDONTWRITEBYTECODE=1"
  TIMEOUT 400)
# Both use the settings file in the Windows directory of the one Wine prefix.
set_tests_properties(e2e.windows test_app PROPERTIES RESOURCE_LOCK wine_settings)
