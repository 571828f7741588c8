# The mail transport reaches the network through the platform socket layer; on Windows that
# is Winsock. Its TLS sessions (platform/TlsChannel) use OpenSSL on POSIX (Debian libssl-dev)
# and the system's SChannel through SSPI on Windows, so SEND.EXE needs no extra DLL.
if(WIN32)
  target_link_libraries(sendcore PUBLIC ws2_32 secur32 crypt32)
else()
  find_package(OpenSSL 1.1.1 REQUIRED)
  target_link_libraries(sendcore PUBLIC OpenSSL::SSL OpenSSL::Crypto)
endif()
