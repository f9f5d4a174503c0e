# The offscreen context: EGL on Mesa's surfaceless platform, so no display is needed.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MAPVIEW_EGL REQUIRED IMPORTED_TARGET egl opengl)
target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/offscreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/offscreen_egl.cpp)
target_link_libraries(platform PRIVATE PkgConfig::MAPVIEW_EGL)
