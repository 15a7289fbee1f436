#include "egl_context.h"

#include <atomic>
#include <thread>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <utility>

#include "render_gl/gl_backend.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/pipeline/gl_platform.h"

namespace {

EGLDisplay g_display = EGL_NO_DISPLAY;
EGLConfig g_config = nullptr;
EGLSurface g_surface = EGL_NO_SURFACE;
std::string g_renderer;
std::vector<std::string> g_errors;
bool g_refuse_adaptive = true;
int g_interval = 1;

void APIENTRY on_debug(GLenum /*source*/, GLenum type, GLuint /*id*/, GLenum severity, GLsizei /*length*/,
                         const GLchar* message, const void* /*user*/) {
  if (type == GL_DEBUG_TYPE_ERROR || severity == GL_DEBUG_SEVERITY_HIGH) g_errors.emplace_back(message);
}

void* egl_create(void* /*window*/) {
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                               3,
                               EGL_CONTEXT_MINOR_VERSION,
                               3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_CONTEXT_OPENGL_DEBUG,
                               EGL_TRUE,
                               EGL_NONE};
  EGLContext c = eglCreateContext(g_display, g_config, EGL_NO_CONTEXT, attributes);
  return c == EGL_NO_CONTEXT ? nullptr : c;
}

// A context sharing objects with the one current on this thread (the present thread's).
void* egl_create_shared(void* /*window*/) {
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext c = eglCreateContext(g_display, g_config, eglGetCurrentContext(), attributes);
  return c == EGL_NO_CONTEXT ? nullptr : c;
}

void egl_destroy(void* context) {
  eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(g_display, static_cast<EGLContext>(context));
}

std::atomic<bool> g_break_other_threads{false}, g_break_this_thread{false};
std::thread::id g_breaking_thread;

int egl_make_current(void* window, void* context) {
  const bool here = std::this_thread::get_id() == g_breaking_thread;
  if (context != nullptr && ((g_break_other_threads.load() && !here) || (g_break_this_thread.load() && here))) {
    // Success reported, nothing current: what SDL's offscreen driver does for a context without a surface.
    eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    return 0;
  }
  if (eglMakeCurrent(g_display, static_cast<EGLSurface>(window), static_cast<EGLSurface>(window),
                     static_cast<EGLContext>(context)) != EGL_TRUE) {
    return -1;
  }
  auto get_string = reinterpret_cast<PFNGLGETSTRINGPROC>(eglGetProcAddress("glGetString"));
  const GLubyte* name = get_string(GL_RENDERER);
  g_renderer = name != nullptr ? reinterpret_cast<const char*>(name) : "";
  auto enable = reinterpret_cast<PFNGLENABLEPROC>(eglGetProcAddress("glEnable"));
  auto callback = reinterpret_cast<PFNGLDEBUGMESSAGECALLBACKPROC>(eglGetProcAddress("glDebugMessageCallback"));
  if (callback != nullptr) {
    enable(GL_DEBUG_OUTPUT);
    enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    callback(on_debug, nullptr);
  }
  return 0;
}

void* egl_proc(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

int egl_set_swap(int interval) {
  if (interval < 0 && g_refuse_adaptive) return -1;
  g_interval = interval;
  return eglSwapInterval(g_display, interval < 0 ? 1 : interval) == EGL_TRUE ? 0 : 0;
}

int egl_get_swap(int* known) {
  *known = 1;
  return g_interval;
}

void egl_drawable(void* window, int32_t* w, int32_t* h) {
  EGLint ew = 0, eh = 0;
  eglQuerySurface(g_display, static_cast<EGLSurface>(window), EGL_WIDTH, &ew);
  eglQuerySurface(g_display, static_cast<EGLSurface>(window), EGL_HEIGHT, &eh);
  *w = ew;
  *h = eh;
}

const char* egl_error() { return "EGL error"; }

std::vector<std::pair<std::pair<int, int>, EGLSurface>>& sized_windows() {
  static std::vector<std::pair<std::pair<int, int>, EGLSurface>> made;
  return made;
}

// Keeps every library loaded so far (the driver and what it loaded) in the process after the display ends: Mesa
// unloads its driver at eglTerminate, and what the driver still holds then would count as leaked, reachable only
// from the globals of a library no longer mapped.
int pin_library(struct dl_phdr_info* info, size_t /*size*/, void* /*user*/) {
  if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/') {
    dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  }
  return 0;
}

// At the test program's exit: ends the display, which destroys the contexts left and with them llvmpipe's
// rasteriser threads. LeakSanitizer's exit check stops every thread of the process to scan it; driver threads
// still running then made its tracer fail now and again on a loaded machine. Registered after the sanitizer's own
// exit check, so it runs first.
void egl_shutdown() {
  if (g_display == EGL_NO_DISPLAY) return;
  eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  for (const auto& m : sized_windows()) eglDestroySurface(g_display, m.second);
  sized_windows().clear();
  if (g_surface != EGL_NO_SURFACE) eglDestroySurface(g_display, g_surface);
  g_surface = EGL_NO_SURFACE;
  eglTerminate(g_display);
  eglReleaseThread();
  g_display = EGL_NO_DISPLAY;
}

}  // namespace

bool egl_platform_install(std::string* why) {
  if (g_display == EGL_NO_DISPLAY) {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display == nullptr) {
      *why = "eglGetPlatformDisplayEXT is missing";
      return false;
    }
    EGLDisplay d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d == EGL_NO_DISPLAY || eglInitialize(d, nullptr, nullptr) != EGL_TRUE) {
      *why = "no EGL surfaceless display";
      return false;
    }
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_STENCIL_SIZE, 8,
                                        EGL_NONE};
    // EGL lists the deepest colour first (10 bits a channel on Mesa); the window stands in for a desktop's or an
    // X server's, 8 bits a channel, which is also the format the renderer's RGBA8 surfaces copy to and from.
    EGLConfig configs[64];
    EGLint count = 0;
    if (eglChooseConfig(d, config_attributes, configs, 64, &count) != EGL_TRUE || count < 1 ||
        eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
      *why = "no EGL pbuffer configuration for desktop OpenGL";
      return false;
    }
    g_config = configs[0];
    for (EGLint i = count - 1; i >= 0; --i) {
      EGLint bits[3] = {};
      eglGetConfigAttrib(d, configs[i], EGL_RED_SIZE, &bits[0]);
      eglGetConfigAttrib(d, configs[i], EGL_GREEN_SIZE, &bits[1]);
      eglGetConfigAttrib(d, configs[i], EGL_BLUE_SIZE, &bits[2]);
      if (bits[0] == 8 && bits[1] == 8 && bits[2] == 8) g_config = configs[i];
    }
    const EGLint surface_attributes[] = {EGL_WIDTH, 640, EGL_HEIGHT, 480, EGL_NONE};
    g_surface = eglCreatePbufferSurface(d, g_config, surface_attributes);
    if (g_surface == EGL_NO_SURFACE) {
      *why = "no EGL pbuffer";
      return false;
    }
    g_display = d;
    dl_iterate_phdr(pin_library, nullptr);
    sized_windows();  // made first, so it is destroyed after the shutdown below has run
    std::atexit(egl_shutdown);
  }
  GlPlatformOps ops;
  ops.create_context = egl_create;
  ops.destroy_context = egl_destroy;
  ops.make_current = egl_make_current;
  ops.get_proc_address = egl_proc;
  ops.set_swap_interval = egl_set_swap;
  ops.get_swap_interval = egl_get_swap;
  ops.drawable_size = egl_drawable;
  ops.error_text = egl_error;
  ops.create_shared_context = egl_create_shared;
  gl_platform_set(ops);
  gl_install_renderer_services();
  return true;
}

void* egl_window() { return g_surface; }

void* egl_window_sized(int width, int height) {
  auto& made = sized_windows();
  for (const auto& m : made) {
    if (m.first == std::pair{width, height}) return m.second;
  }
  const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  EGLSurface s = eglCreatePbufferSurface(g_display, g_config, attributes);
  if (s == EGL_NO_SURFACE) return nullptr;
  made.push_back({{width, height}, s});
  return s;
}

const std::string& egl_renderer_name() { return g_renderer; }

std::vector<std::string> egl_take_debug_errors() {
  std::vector<std::string> out;
  out.swap(g_errors);
  return out;
}

void egl_refuse_adaptive_sync(bool refuse) { g_refuse_adaptive = refuse; }

void egl_finish() { glf.Finish(); }

void egl_break_make_current_off_this_thread(bool on) {
  g_breaking_thread = std::this_thread::get_id();
  g_break_other_threads.store(on);
}

void egl_break_make_current_on_this_thread(bool on) {
  g_breaking_thread = std::this_thread::get_id();
  g_break_this_thread.store(on);
}
