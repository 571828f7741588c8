# Windows: UUIDs come from the RPC run-time, the socket layer from Winsock 2, HMAC-SHA256 from
# CNG (bcrypt). POSIX: HMAC-SHA256 from OpenSSL's libcrypto, which the TLS channel uses too.
if(WIN32)
  target_link_libraries(sendcore PUBLIC rpcrt4 ws2_32 bcrypt)
else()
  find_package(OpenSSL 1.1.1 REQUIRED)
  target_link_libraries(sendcore PUBLIC OpenSSL::Crypto)
endif()
