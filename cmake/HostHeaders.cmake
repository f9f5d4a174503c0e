# The header-only libraries maptool uses (CLI11, nlohmann_json, stb, tinygltf), as targets. A
# cross build takes Debian's headers through links in the build tree, so that /usr/include itself,
# with the host's C library and system headers, never enters the include path (CLI11's own CMake
# config would add it).
if(CMAKE_CROSSCOMPILING)
  set(MAPVIEW_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${MAPVIEW_HOST_HEADERS})
  foreach(dir CLI nlohmann stb tiny_gltf.h)
    if(NOT EXISTS /usr/include/${dir})
      message(FATAL_ERROR "/usr/include/${dir} is missing: install libcli11-dev, "
        "nlohmann-json3-dev, libstb-dev and libtinygltf-dev")
    endif()
    if(NOT EXISTS ${MAPVIEW_HOST_HEADERS}/${dir})
      file(CREATE_LINK /usr/include/${dir} ${MAPVIEW_HOST_HEADERS}/${dir} SYMBOLIC)
    endif()
  endforeach()
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  add_library(mapview_stb INTERFACE)
  foreach(target CLI11::CLI11 nlohmann_json::nlohmann_json mapview_stb)
    target_include_directories(${target} SYSTEM INTERFACE ${MAPVIEW_HOST_HEADERS})
  endforeach()
  # Debian's tinygltf is a Linux library: its one implementation file is compiled here instead,
  # without the image code that maptool's models never use.
  add_library(mapview_tinygltf STATIC ${PROJECT_SOURCE_DIR}/tools/windows/tinygltf.cpp)
  target_include_directories(mapview_tinygltf SYSTEM PUBLIC ${MAPVIEW_HOST_HEADERS})
  target_compile_definitions(mapview_tinygltf PUBLIC
    TINYGLTF_NO_STB_IMAGE TINYGLTF_NO_STB_IMAGE_WRITE TINYGLTF_NO_EXTERNAL_IMAGE)
  add_library(TinyGLTF::TinyGLTF ALIAS mapview_tinygltf)
else()
  find_package(CLI11 CONFIG REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(TinyGLTF REQUIRED)
  # Found in /usr/include, which the compiler searches anyway.
  find_path(MAPVIEW_STB_DIR stb/stb_image_write.h REQUIRED)
  add_library(mapview_stb INTERFACE)
endif()
