# Peer check: every message shape rendered as the SMTP session sends it, parsed back by
# Python's email package (Debian's interpreter, which has it).
add_executable(mime_peer_render "${CMAKE_CURRENT_LIST_DIR}/peer/PeerRender.cpp")
target_link_libraries(mime_peer_render PRIVATE sendcore)
target_include_directories(mime_peer_render PRIVATE "${CMAKE_CURRENT_LIST_DIR}")
add_test(NAME mime_email_peer
  COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/peer/check_messages.py"
          $<TARGET_FILE:mime_peer_render>)
