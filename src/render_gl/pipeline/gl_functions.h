// The OpenGL entry points the renderer calls, fetched by name through the platform's proc-address lookup once a
// context is current. Calls go through this table (plain function pointers, no virtual dispatch).
#pragma once

#include <GL/glcorearb.h>

#include <string>

// X(type, member, "name"): entry points a driver must offer; a missing one fails the renderer's start.
#define CV_GL_REQUIRED(X)                                                                   \
  X(PFNGLCREATESHADERPROC, CreateShader, "glCreateShader")                                  \
  X(PFNGLSHADERSOURCEPROC, ShaderSource, "glShaderSource")                                  \
  X(PFNGLCOMPILESHADERPROC, CompileShader, "glCompileShader")                               \
  X(PFNGLGETSHADERIVPROC, GetShaderiv, "glGetShaderiv")                                     \
  X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog, "glGetShaderInfoLog")                      \
  X(PFNGLDELETESHADERPROC, DeleteShader, "glDeleteShader")                                  \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram, "glCreateProgram")                               \
  X(PFNGLATTACHSHADERPROC, AttachShader, "glAttachShader")                                  \
  X(PFNGLLINKPROGRAMPROC, LinkProgram, "glLinkProgram")                                     \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv, "glGetProgramiv")                                  \
  X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog, "glGetProgramInfoLog")                   \
  X(PFNGLUSEPROGRAMPROC, UseProgram, "glUseProgram")                                        \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation, "glGetUniformLocation")                \
  X(PFNGLUNIFORM1IPROC, Uniform1i, "glUniform1i")                                           \
  X(PFNGLUNIFORM1FPROC, Uniform1f, "glUniform1f")                                           \
  X(PFNGLUNIFORM2IPROC, Uniform2i, "glUniform2i")                                           \
  X(PFNGLUNIFORM4IPROC, Uniform4i, "glUniform4i")                                           \
  X(PFNGLUNIFORM2FPROC, Uniform2f, "glUniform2f")                                           \
  X(PFNGLUNIFORM4FPROC, Uniform4f, "glUniform4f")                                           \
  X(PFNGLUNIFORM3FPROC, Uniform3f, "glUniform3f")                                           \
  X(PFNGLUNIFORM4FVPROC, Uniform4fv, "glUniform4fv")                                        \
  X(PFNGLBLENDCOLORPROC, BlendColor, "glBlendColor")                                        \
  X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate, "glBlendFuncSeparate")                   \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, BlendEquationSeparate, "glBlendEquationSeparate")       \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays, "glGenVertexArrays")                         \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray, "glBindVertexArray")                         \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture, "glActiveTexture")                               \
  X(PFNGLGENBUFFERSPROC, GenBuffers, "glGenBuffers")                                        \
  X(PFNGLDELETEBUFFERSPROC, DeleteBuffers, "glDeleteBuffers")                               \
  X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays, "glDeleteVertexArrays")                \
  X(PFNGLBINDBUFFERPROC, BindBuffer, "glBindBuffer")                                        \
  X(PFNGLBUFFERDATAPROC, BufferData, "glBufferData")                                        \
  X(PFNGLBUFFERSUBDATAPROC, BufferSubData, "glBufferSubData")                               \
  X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer, "glVertexAttribPointer")             \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray, "glEnableVertexAttribArray") \
  X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, BindFragDataLocationIndexed, "glBindFragDataLocationIndexed") \
  X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers, "glGenFramebuffers")                         \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer, "glBindFramebuffer")                         \
  X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers, "glDeleteFramebuffers")                \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D, "glFramebufferTexture2D")          \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus, "glCheckFramebufferStatus")    \
  X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer, "glBlitFramebuffer")                         \
  X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers, "glGenRenderbuffers")                      \
  X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers, "glDeleteRenderbuffers")             \
  X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer, "glBindRenderbuffer")                      \
  X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage, "glRenderbufferStorage")             \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer, "glFramebufferRenderbuffer")

// The OpenGL 1.1 functions the renderer uses; every driver has them, fetched the same way.
#define CV_GL_BASE(X)                                              \
  X(PFNGLGETERRORPROC, GetError, "glGetError")                     \
  X(PFNGLGETSTRINGPROC, GetString, "glGetString")                  \
  X(PFNGLGETINTEGERVPROC, GetIntegerv, "glGetIntegerv")            \
  X(PFNGLGETBOOLEANVPROC, GetBooleanv, "glGetBooleanv")            \
  X(PFNGLISENABLEDPROC, IsEnabled, "glIsEnabled")                  \
  X(PFNGLGETTEXPARAMETERIVPROC, GetTexParameteriv, "glGetTexParameteriv") \
  X(PFNGLGETTEXLEVELPARAMETERIVPROC, GetTexLevelParameteriv, "glGetTexLevelParameteriv") \
  X(PFNGLENABLEPROC, Enable, "glEnable")                           \
  X(PFNGLDISABLEPROC, Disable, "glDisable")                        \
  X(PFNGLVIEWPORTPROC, Viewport, "glViewport")                     \
  X(PFNGLSCISSORPROC, Scissor, "glScissor")                        \
  X(PFNGLCLEARCOLORPROC, ClearColor, "glClearColor")               \
  X(PFNGLCLEARSTENCILPROC, ClearStencil, "glClearStencil")         \
  X(PFNGLCLEARDEPTHPROC, ClearDepth, "glClearDepth")               \
  X(PFNGLCLEARPROC, Clear, "glClear")                              \
  X(PFNGLSTENCILMASKPROC, StencilMask, "glStencilMask")            \
  X(PFNGLSTENCILFUNCPROC, StencilFunc, "glStencilFunc")            \
  X(PFNGLSTENCILOPPROC, StencilOp, "glStencilOp")                  \
  X(PFNGLCOLORMASKPROC, ColorMask, "glColorMask")                  \
  X(PFNGLDRAWBUFFERPROC, DrawBuffer, "glDrawBuffer")               \
  X(PFNGLREADBUFFERPROC, ReadBuffer, "glReadBuffer")               \
  X(PFNGLDEPTHMASKPROC, DepthMask, "glDepthMask")                  \
  X(PFNGLDEPTHFUNCPROC, DepthFunc, "glDepthFunc")                  \
  X(PFNGLDRAWARRAYSPROC, DrawArrays, "glDrawArrays")               \
  X(PFNGLLINEWIDTHPROC, LineWidth, "glLineWidth")                  \
  X(PFNGLGENTEXTURESPROC, GenTextures, "glGenTextures")            \
  X(PFNGLDELETETEXTURESPROC, DeleteTextures, "glDeleteTextures")   \
  X(PFNGLBINDTEXTUREPROC, BindTexture, "glBindTexture")            \
  X(PFNGLTEXIMAGE2DPROC, TexImage2D, "glTexImage2D")               \
  X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D, "glTexSubImage2D")      \
  X(PFNGLTEXPARAMETERIPROC, TexParameteri, "glTexParameteri")      \
  X(PFNGLPIXELSTOREIPROC, PixelStorei, "glPixelStorei")            \
  X(PFNGLREADPIXELSPROC, ReadPixels, "glReadPixels")               \
  X(PFNGLFINISHPROC, Finish, "glFinish")                           \
  X(PFNGLFLUSHPROC, Flush, "glFlush")

// Stored as found; null when the driver lacks them.
#define CV_GL_OPTIONAL(X)                                                           \
  X(PFNGLGENQUERIESPROC, GenQueries, "glGenQueries")                                \
  X(PFNGLDELETEQUERIESPROC, DeleteQueries, "glDeleteQueries")                       \
  X(PFNGLBEGINQUERYPROC, BeginQuery, "glBeginQuery")                                \
  X(PFNGLENDQUERYPROC, EndQuery, "glEndQuery")                                      \
  X(PFNGLGETQUERYOBJECTUI64VPROC, GetQueryObjectui64v, "glGetQueryObjectui64v")     \
  X(PFNGLGETQUERYOBJECTIVPROC, GetQueryObjectiv, "glGetQueryObjectiv")              \
  X(PFNGLQUERYCOUNTERPROC, QueryCounter, "glQueryCounter")                          \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram, "glDeleteProgram")                       \
  X(PFNGLMAPBUFFERPROC, MapBuffer, "glMapBuffer")                                   \
  X(PFNGLUNMAPBUFFERPROC, UnmapBuffer, "glUnmapBuffer")                             \
  X(PFNGLFENCESYNCPROC, FenceSync, "glFenceSync")                                   \
  X(PFNGLWAITSYNCPROC, WaitSync, "glWaitSync")                                      \
  X(PFNGLDELETESYNCPROC, DeleteSync, "glDeleteSync")

// Three row lists drive the whole table: a row gives the pointer type, the member and the string
// to look up, and different macros expand the same rows for different jobs. The struct turns each
// row into a member here, while gl_load_functions in gl_init.cpp expands the rows again to fetch
// and then to check them. A new row therefore brings its own member and fetch, plus its check if
// it sits in the required or base list. One global table, glf, serves all callers, so nothing may
// be called through it before a successful load, and optional members need a null test before use.
struct GlFunctions {
// Turns one row into one data member and ignores the lookup string: the row for GenQueries becomes
// "PFNGLGENQUERIESPROC GenQueries = nullptr;". The null default matters because gl_load_functions
// starts from a fresh GlFunctions{} and reads null as "the driver does not have it", so a table
// that was never loaded has null in every slot. The pointer type has to match the function's real
// signature, since the loader casts to whatever type stands here. The macro is undefined after the
// three lists, so it does not reach the files that include this header.
#define CV_GL_MEMBER(type, member, name) type member = nullptr;
  // All three lists land in one struct, so a member name may appear in only one of them; a repeat
  // would not compile. Which list a row belongs to decides what happens when the driver lacks it:
  // a null in the first two makes gl_load_functions return false, a null in the optional list is
  // left for the caller to find. Moving a row to the optional list therefore means adding a null
  // test at each call, as gl_build_program has for DeleteProgram. Row order also counts: the check
  // runs through the required list and then the base list, and reports the first gap.
  CV_GL_REQUIRED(CV_GL_MEMBER)
  CV_GL_BASE(CV_GL_MEMBER)
  CV_GL_OPTIONAL(CV_GL_MEMBER)
#undef CV_GL_MEMBER
};

// The table of the current context.
extern GlFunctions glf;

// Fills glf through lookup. False when a required or base entry point is missing; *missing then names the first.
bool gl_load_functions(void* (*lookup)(const char* name), std::string* missing);
