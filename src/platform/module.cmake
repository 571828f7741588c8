# Windows: UUIDs come from the RPC run-time, sockets from Winsock 2, TLS from SChannel (secur32),
# HMAC-SHA256, SHA-256 and RSA signatures from CNG (bcrypt), PEM keys and certificates decoded by
# crypt32 (which also seals secrets with DPAPI), IDNA and NFC from normaliz, the data source from
# the ODBC driver manager (odbc32), HTTPS requests from WinHTTP, the browser from the shell
# (shell32, with COM from ole32).
# POSIX: TLS, hashes, HMAC, signatures and random bytes from OpenSSL; IDNA from libidn2 and NFC
# from libunistring (which libidn2 itself is built on); the data source from unixODBC; HTTPS
# requests from libcurl.
# The loopback redirect listener of the browser sign-in needs no library: it is built on the
# program's own sockets on both systems.
if(WIN32)
  target_link_libraries(send_platform PUBLIC rpcrt4 ws2_32 secur32 bcrypt crypt32 normaliz odbc32
    winhttp shell32 ole32)
else()
  find_package(OpenSSL 1.1.1 REQUIRED)
  target_link_libraries(send_platform PUBLIC OpenSSL::SSL OpenSSL::Crypto odbc)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBIDN2 REQUIRED IMPORTED_TARGET libidn2)
  find_path(UNISTRING_INCLUDE_DIR uninorm.h REQUIRED)
  find_library(UNISTRING_LIBRARY unistring REQUIRED)
  target_include_directories(send_platform PRIVATE ${UNISTRING_INCLUDE_DIR})
  target_link_libraries(send_platform PUBLIC PkgConfig::LIBIDN2 ${UNISTRING_LIBRARY})
  # libcurl 7.66 or newer (curl_multi_poll).
  find_package(CURL 7.66 REQUIRED)
  target_link_libraries(send_platform PUBLIC CURL::libcurl)
endif()

# --version names the unixODBC package the program was built against (the driver manager tells
# its own version only through a connection).
if(NOT WIN32)
  pkg_check_modules(ODBC_PACKAGE QUIET odbc)
  if(ODBC_PACKAGE_VERSION)
    set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/platform/LibraryVersions_posix.cpp"
      PROPERTIES COMPILE_DEFINITIONS "SEND_ODBC_VERSION=\"${ODBC_PACKAGE_VERSION}\"")
  endif()
endif()
