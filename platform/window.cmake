# The window layer: GLFW 3 over X11, with its OpenGL (GLX) binding; X11 itself only to read a
# drop as it was sent.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MAPVIEW_GLFW REQUIRED IMPORTED_TARGET glfw3 gl x11)
target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/window_glfw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drop_x11.cpp ${CMAKE_CURRENT_LIST_DIR}/file_dialog_posix.cpp)
target_link_libraries(platform PRIVATE PkgConfig::MAPVIEW_GLFW)
