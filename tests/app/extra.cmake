# End-to-end runs of the send program against aiosmtpd and the ODBC drivers.
if(TARGET send)
  foreach(suite IN ITEMS E2ETest StartupFailureTest TerminalViewTest TlsTest PostfixSinkTest
                         DkimTest UnsubscribedDuringPauseTest
                         AddressFormTest)
    add_test(NAME e2e.${suite}
      COMMAND /usr/bin/python3 -m unittest -v test_e2e.${suite}
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/app/e2e")
    set_tests_properties(e2e.${suite} PROPERTIES
      ENVIRONMENT "SEND_PROGRAM=$<TARGET_FILE:send>;PYTHONDONTWRITEBYTECODE=1"
      TIMEOUT 600)
  endforeach()
  # Looking before sending: the preview and the test send change nothing of the job.
  foreach(suite IN ITEMS PreviewTest TestSendTest)
    add_test(NAME e2e.${suite}
      COMMAND /usr/bin/python3 -m unittest -v test_look.${suite}
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/app/e2e")
    set_tests_properties(e2e.${suite} PROPERTIES
      ENVIRONMENT "SEND_PROGRAM=$<TARGET_FILE:send>;PYTHONDONTWRITEBYTECODE=1"
      TIMEOUT 600)
  endforeach()
  # International addresses: IDNA domains and SMTPUTF8 against aiosmtpd.
  add_test(NAME e2e.InternationalAddressTest
    COMMAND /usr/bin/python3 -m unittest -v test_idn.InternationalAddressTest
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/app/e2e")
  set_tests_properties(e2e.InternationalAddressTest PROPERTIES
    ENVIRONMENT "SEND_PROGRAM=$<TARGET_FILE:send>;PYTHONDONTWRITEBYTECODE=1"
    TIMEOUT 600)
  # Logins: PLAIN and LOGIN with a password, the OAuth 2.0 sign-in with XOAUTH2 and OAUTHBEARER.
  add_test(NAME e2e.LoginTest
    COMMAND /usr/bin/python3 -m unittest -v test_oauth.LoginTest
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/app/e2e")
  set_tests_properties(e2e.LoginTest PROPERTIES
    ENVIRONMENT "SEND_PROGRAM=$<TARGET_FILE:send>;PYTHONDONTWRITEBYTECODE=1"
    TIMEOUT 600)
  # A real, strict mail server: a private Postfix instance of the test's own on loopback.
  # Logins there through its own Dovecot: PLAIN, XOAUTH2 and OAUTHBEARER.
  foreach(suite IN ITEMS PrivatePostfixTest RealMtaTest SaslMtaTest)
    add_test(NAME e2e.${suite}
      COMMAND /usr/bin/python3 -m unittest -v test_mta.${suite}
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/app/e2e")
    set_tests_properties(e2e.${suite} PROPERTIES
      ENVIRONMENT "SEND_PROGRAM=$<TARGET_FILE:send>;PYTHONDONTWRITEBYTECODE=1"
      TIMEOUT 300)
  endforeach()
  # WINDOW: transactions in flight on one connection, against tools/chunk-sink.py (itself
  # checked first) and a private Postfix that announces CHUNKING.
  foreach(suite IN ITEMS ChunkSinkTest WindowTest WindowPostfixTest)
    add_test(NAME e2e.${suite}
      COMMAND /usr/bin/python3 -m unittest -v test_window.${suite}
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/app/e2e")
    set_tests_properties(e2e.${suite} PROPERTIES
      ENVIRONMENT "SEND_PROGRAM=$<TARGET_FILE:send>;PYTHONDONTWRITEBYTECODE=1"
      TIMEOUT 600)
  endforeach()
  # Faults: a failing server, kills at random moments, failing resources, hostile input.
  foreach(suite IN ITEMS SoakTest CrashRestartTest ResourceFailureTest HostileInputTest
                         HostileServerTest PipeliningFaultTest SessionsFaultTest
                         ProviderLimitTest FailureSummaryTest ConnectFailureTest)
    add_test(NAME e2e.${suite}
      COMMAND /usr/bin/python3 -m unittest -v test_faults.${suite}
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/app/e2e")
    set_tests_properties(e2e.${suite} PROPERTIES
      ENVIRONMENT "SEND_PROGRAM=$<TARGET_FILE:send>;PYTHONDONTWRITEBYTECODE=1"
      TIMEOUT 900)
  endforeach()
endif()
