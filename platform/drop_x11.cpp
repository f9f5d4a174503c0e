// Reads a drop's uri-list from the X11 window property it was delivered into.
#include "platform/drop_x11.h"

#include <climits>
#include <cstdlib>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

std::string DroppedUriList(GLFWwindow* window) {
  Display* dpy = glfwGetX11Display();
  const ::Window xw = glfwGetX11Window(window);
  if (dpy == nullptr || xw == 0) return "";
  // The window layer converts the selection into this property of the window and leaves it.
  const Atom property = XInternAtom(dpy, "XdndSelection", True);
  if (property == None) return "";
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, xw, property, 0, LONG_MAX, False, AnyPropertyType, &type, &format,
                         &n, &after, &data) != Success)
    return "";
  std::string list;
  if (data != nullptr && format == 8) list.assign(reinterpret_cast<const char*>(data), n);
  if (data != nullptr) XFree(data);
  return list;
}

void KeepZeroBytes(const std::string& list, std::vector<std::string>& paths) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find_first_of("\r\n", at);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // As the window layer reads it: "file://", a host name up to the path's first '/', then
    // %XX escapes decoded.
    if (line.compare(0, 7, "file://") == 0) {
      const size_t slash = line.find('/', 7);
      line.erase(0, slash == std::string::npos ? line.size() : slash);
    }
    std::string name;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '%' && i + 2 < line.size()) {
        const char digits[3] = {line[i + 1], line[i + 2], '\0'};
        name.push_back(static_cast<char>(std::strtol(digits, nullptr, 16)));
        i += 2;
      } else {
        name.push_back(line[i]);
      }
    }
    names.push_back(name);
  }
  if (names.size() != paths.size()) return;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i].find('\0') != std::string::npos &&
        names[i].compare(0, paths[i].size(), paths[i]) == 0)
      paths[i] = names[i];
}
