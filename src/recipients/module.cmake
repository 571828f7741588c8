# The member table is reached through the ODBC driver manager: unixODBC on POSIX, the
# Windows driver manager on Windows.
if(WIN32)
  target_link_libraries(sendcore PUBLIC odbc32)
else()
  target_link_libraries(sendcore PUBLIC odbc)
endif()
