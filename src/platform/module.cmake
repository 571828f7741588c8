# Windows: UUIDs come from the RPC run-time, the socket layer from Winsock 2.
if(WIN32)
  target_link_libraries(sendcore PUBLIC rpcrt4 ws2_32)
endif()
