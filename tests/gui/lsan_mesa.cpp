// Mesa's software renderer keeps a few allocations for the life of the
// process and is unloaded at glfwTerminate, after which the leak report can
// no longer name it. Keep it loaded and leave its allocations out of the
// report; everything of ours is still checked.
#include <dlfcn.h>

#include <initializer_list>

extern "C" const char* __lsan_default_suppressions() {
  return "leak:swrast_dri.so\n"
         "leak:libLLVM\n"
         "leak:libGLX_mesa.so\n"
         "leak:libglapi.so\n";
}

namespace {

[[maybe_unused]] const bool kPinned = [] {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "libLLVM-15.so.1", "libGLX_mesa.so.0"}) {
    dlopen(path, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);
  }
  return true;
}();

}  // namespace
