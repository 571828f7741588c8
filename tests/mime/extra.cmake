# Peer check: every message shape rendered as the SMTP session sends it, parsed back by
# Python's email package (Debian's interpreter, which has it).
add_executable(mime_peer_render "${CMAKE_CURRENT_LIST_DIR}/peer/PeerRender.cpp")
target_link_libraries(mime_peer_render PRIVATE sendcore)
target_include_directories(mime_peer_render PRIVATE "${CMAKE_CURRENT_LIST_DIR}")
add_test(NAME mime_email_peer
  COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/peer/check_messages.py"
          $<TARGET_FILE:mime_peer_render>)

# Peer check of DKIM signatures: every message shape signed with RSA-2048 and Ed25519 keys made
# at test time, checked by Python's dkim package and by OpenDKIM's opendkim-testmsg.
add_executable(mime_dkim_render "${CMAKE_CURRENT_LIST_DIR}/peer/DkimRender.cpp")
target_link_libraries(mime_dkim_render PRIVATE sendcore)
target_include_directories(mime_dkim_render PRIVATE "${CMAKE_CURRENT_LIST_DIR}")
add_test(NAME mime_dkim_peer
  COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/peer/check_dkim.py"
          $<TARGET_FILE:mime_dkim_render>)
set_tests_properties(mime_dkim_peer PROPERTIES ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
