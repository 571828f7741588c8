# Windows: the progress dialog uses the common controls (progress bar, list view) and GDI.
if(WIN32)
  target_link_libraries(send_ui PUBLIC comctl32 gdi32)
endif()
