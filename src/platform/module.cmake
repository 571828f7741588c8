# Windows: UUIDs come from the RPC run-time, the socket layer from Winsock 2, HMAC-SHA256, SHA-256
# and RSA signatures from CNG (bcrypt), PEM keys decoded by crypt32, IDNA and NFC from normaliz.
# POSIX: hashes, HMAC and signatures from OpenSSL's libcrypto, which the TLS channel uses too;
# IDNA from libidn2 and NFC from libunistring (which libidn2 itself is built on).
if(WIN32)
  target_link_libraries(sendcore PUBLIC rpcrt4 ws2_32 bcrypt crypt32 normaliz)
else()
  find_package(OpenSSL 1.1.1 REQUIRED)
  target_link_libraries(sendcore PUBLIC OpenSSL::Crypto)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBIDN2 REQUIRED IMPORTED_TARGET libidn2)
  find_path(UNISTRING_INCLUDE_DIR uninorm.h REQUIRED)
  find_library(UNISTRING_LIBRARY unistring REQUIRED)
  target_include_directories(sendcore PRIVATE ${UNISTRING_INCLUDE_DIR})
  target_link_libraries(sendcore PUBLIC PkgConfig::LIBIDN2 ${UNISTRING_LIBRARY})
endif()
