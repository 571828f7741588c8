# Windows: the progress dialog uses the common controls (progress bar, list view) and GDI.
if(WIN32)
  target_link_libraries(sendcore PUBLIC comctl32 gdi32)
endif()
