# End-to-end runs of the parlendo program, and of the jobs it writes sent by send, against the
# ODBC drivers and aiosmtpd (tests/parlendo/e2e/*.py, with tests/app/e2e/harness.py).
if(TARGET parlendo AND TARGET send)
  # One CTest test per suite of the Python module tests/parlendo/e2e/<module>.py.
  function(parlendo_e2e_suites module timeout)
    foreach(suite IN LISTS ARGN)
      add_test(NAME parlendo.${suite}
        COMMAND /usr/bin/python3 -m unittest -v ${module}.${suite}
        WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/parlendo/e2e")
      set_tests_properties(parlendo.${suite} PROPERTIES
        ENVIRONMENT
          "PARLENDO_PROGRAM=$<TARGET_FILE:parlendo>;SEND_PROGRAM=$<TARGET_FILE:send>;PYTHONDONTWRITEBYTECODE=1"
        TIMEOUT ${timeout})
    endforeach()
  endfunction()

  # Each command group adds its suites here.
  parlendo_e2e_suites(test_members 300 SqliteImportTest Utf8RoundTripTest Latin1RoundTripTest
    SendToImportedMembersTest PostgresImportTest)
  parlendo_e2e_suites(test_jobs 600 JobStatesTest ResumeAndSendTest)
  parlendo_e2e_suites(test_job_new 300 HtmlJobTest SavedMessageJobTest Latin1JobTest
    ParallelJobsTest RefusedInputTest)
  parlendo_e2e_suites(test_serve 300 OneClickTest ReturnsStatusTest OneListTest StartUpTest
    BusyTableTest DuringSendTest DeliveredMessageTest BrowserTest)
  parlendo_e2e_suites(test_returns 300 ReturnsTest RemoveMessagesTest)
  parlendo_e2e_suites(test_returns_mta 300 ReturnsFromPostfixTest DelayNoticesTest)
endif()
