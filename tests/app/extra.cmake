# End-to-end runs of the send program against aiosmtpd and the ODBC drivers.
if(TARGET send)
  # One CTest test per suite of the Python module tests/app/e2e/<module>.py.
  function(send_e2e_suites module timeout)
    foreach(suite IN LISTS ARGN)
      add_test(NAME e2e.${suite}
        COMMAND /usr/bin/python3 -m unittest -v ${module}.${suite}
        WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/app/e2e")
      set_tests_properties(e2e.${suite} PROPERTIES
        ENVIRONMENT "SEND_PROGRAM=$<TARGET_FILE:send>;PYTHONDONTWRITEBYTECODE=1"
        TIMEOUT ${timeout})
    endforeach()
  endfunction()

  send_e2e_suites(test_e2e 600 E2ETest StartupFailureTest TerminalViewTest TlsTest
                  PostfixSinkTest DkimTest UnsubscribedDuringPauseTest AddressFormTest)
  # Looking before sending: the preview and the test send change nothing of the job.
  send_e2e_suites(test_look 600 PreviewTest TestSendTest)
  # International addresses: IDNA domains and SMTPUTF8 against aiosmtpd.
  send_e2e_suites(test_idn 600 InternationalAddressTest)
  # Logins: PLAIN and LOGIN with a password, the OAuth 2.0 sign-in with XOAUTH2 and OAUTHBEARER.
  send_e2e_suites(test_oauth 600 LoginTest)
  # A real, strict mail server: a private Postfix instance of the test's own on loopback.
  # Logins there through its own Dovecot: PLAIN, XOAUTH2 and OAUTHBEARER.
  send_e2e_suites(test_mta 300 PrivatePostfixTest RealMtaTest SaslMtaTest)
  # WINDOW: transactions in flight on one connection, against tools/chunk-sink.py (itself
  # checked first) and a private Postfix that announces CHUNKING.
  send_e2e_suites(test_window 600 ChunkSinkTest WindowTest BrokenServerWindowTest
                  WindowPostfixTest)
  # Faults: a failing server, kills at random moments, failing resources, hostile input.
  send_e2e_suites(test_faults 900 SoakTest CrashRestartTest ResourceFailureTest HostileInputTest
                  HostileServerTest PipeliningFaultTest SessionsFaultTest ProviderLimitTest
                  FailureSummaryTest ConnectFailureTest)
endif()
