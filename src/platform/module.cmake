# Windows: UUIDs come from the RPC run-time, the socket layer from Winsock 2, HMAC-SHA256, SHA-256
# and RSA signatures from CNG (bcrypt), PEM keys decoded by crypt32. POSIX: hashes, HMAC and
# signatures from OpenSSL's libcrypto, which the TLS channel uses too.
if(WIN32)
  target_link_libraries(sendcore PUBLIC rpcrt4 ws2_32 bcrypt crypt32)
else()
  find_package(OpenSSL 1.1.1 REQUIRED)
  target_link_libraries(sendcore PUBLIC OpenSSL::Crypto)
endif()
