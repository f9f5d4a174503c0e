// The text of a drop on a window as the dropping program gave it, before the window layer decoded
// it into paths: only X11 keeps it where we can read it.
#pragma once

#include <string>
#include <vector>

struct GLFWwindow;

// The uri-list last dropped on `window`, as sent ("file:///a%20b.map\r\n..."); empty when it
// cannot be read. Called from the drop callback, while the list is still on the window.
std::string DroppedUriList(GLFWwindow* window);

// Where the `n`-th file URI of `list` (comment lines not counted) decodes to a name with a zero
// byte in it (%00), puts that whole name, zero byte and all, in `paths[n]`: the window layer's
// C strings end at the zero byte and would name another file. Lists that do not match `paths`
// one for one are left alone.
void KeepZeroBytes(const std::string& list, std::vector<std::string>& paths);
