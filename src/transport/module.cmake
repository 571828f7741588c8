# The mail transport reaches the network through the platform socket layer; on Windows that
# is Winsock.
if(WIN32)
  target_link_libraries(sendcore PUBLIC ws2_32)
endif()
