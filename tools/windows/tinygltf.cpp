// tinygltf's implementation, for the Windows build: Debian ships it compiled for Linux only.
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
