/*
 * Wraps OpenGL function pointers in named callable objects that are all generated from one X-macro
 * list, KORVANE_GL_ENTRYPOINTS. Expanding that list with different row macros declares the entries
 * here, defines them in GLFunctions.cpp, resolves them through the registered PlatformGL, visits
 * them and finds them by name, so a new entry point needs just one new row. Addresses come in
 * through set() as untyped function pointers, and calls go out through operator(), which loads the
 * pointer afresh. Resolution has to come before the first call through an entry, and an entry that
 * a context may lack has to be tested before use.
 */
#pragma once
// The process-wide table of OpenGL entry points used by the core image code.
// The entries live in namespace korvane::gl and keep the GL names, so they
// never clash with the prototypes that system or toolkit GL headers declare
// in the global namespace: always call them qualified, e.g. gl::glBindTexture.
//
// Each entry is null until resolved for a current context (see PlatformGL.h).
// Entries are stored and loaded atomically, so a re-resolution on one thread
// never tears a pointer that another thread is calling through.

#include <GL/glcorearb.h>

#include <atomic>
#include <utility>

namespace korvane::gl {

// Callable holder of one GL function pointer. Fn is the complete pointer type including the
// calling convention, so glBindTexture has Fn = void (APIENTRY*)(GLenum, GLuint) and
// gl::glBindTexture(target, id) reads like a plain call. The relaxed ordering used throughout
// keeps each pointer whole but orders nothing else: a thread that must see the whole table after
// another thread resolved it needs that ordering from elsewhere, such as a mutex or the start of
// the thread.
template <typename Fn>
class Entry {
public:
    // Being constexpr, this lets the namespace-scope entries be initialised to null before any
    // dynamic initialisation runs. A static constructor in another source file can therefore set
    // or test an entry without a later initialisation wiping the value.
    constexpr Entry() = default;
    // An entry has to stay the one place its address is kept: a copy would go on calling the old
    // address after a re-resolution. Use get() where a snapshot of the pointer is wanted.
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // The argument types are deduced here and converted to the GL parameter types only at the
    // inner call. A literal 0 meant as a pointer therefore arrives as an int and does not compile,
    // so pass nullptr, as the glTexImage2D callers do for empty storage. The decltype(auto) return
    // hands back exactly what the GL function returns: nothing for glFlush, a GLuint for
    // glCreateShader.
    template <typename... Args>
    decltype(auto) operator()(Args&&... args) const
    {
        // The pointer is loaded once per call and is not tested, so calling an unresolved entry
        // calls through null, which is undefined behaviour. Clean-up code that may run without
        // resolved entries tests first, as in "if (program_ && gl::glDeleteProgram)".
        return p_.load(std::memory_order_relaxed)(std::forward<Args>(args)...);
    }
    // Explicit, so that an entry works in conditions and with && but never turns silently into a
    // number. The test and a call after it are two separate loads; a reset() on another thread
    // between them would be seen by the call.
    explicit operator bool() const { return p_.load(std::memory_order_relaxed) != nullptr; }
    // Returns the typed pointer as it is at this moment. The result does not follow later set() or
    // reset() calls, so holding on to it across a change of context can leave a stale address.
    Fn get() const { return p_.load(std::memory_order_relaxed); }
    // Takes the generic function pointer type that getProcAddress() returns and casts it to this
    // entry's signature. Nothing checks the match: the address must belong to the function the
    // entry is named after. A null address is stored as null, which is how a name the context
    // cannot resolve ends up testing false.
    void set(void (*address)()) { p_.store(reinterpret_cast<Fn>(address), std::memory_order_relaxed); }
    // Puts the entry back into the unresolved state, where operator bool gives false and the entry
    // must not be called until set() stores an address again.
    void reset() { p_.store(nullptr, std::memory_order_relaxed); }

private:
    // The explicit null is what makes an untouched entry test false: before C++20 a
    // default-constructed std::atomic does not hold an initialised value.
    std::atomic<Fn> p_{nullptr};
};

// X(return type, name, parameter list) for every entry point of the table.
#define KORVANE_GL_ENTRYPOINTS(X)                                                                   \
    /* buffers */                                                                                   \
    X(void, glGenBuffers, (GLsizei n, GLuint* buffers))                                             \
    X(void, glDeleteBuffers, (GLsizei n, const GLuint* buffers))                                    \
    X(void, glBindBuffer, (GLenum target, GLuint buffer))                                           \
    X(void, glBufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage))         \
    X(void, glBufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data))   \
    X(void*, glMapBufferRange, (GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access)) \
    X(GLboolean, glUnmapBuffer, (GLenum target))                                                    \
    X(void, glBufferStorage, (GLenum target, GLsizeiptr size, const void* data, GLbitfield flags))  \
    /* vertex arrays */                                                                             \
    X(void, glGenVertexArrays, (GLsizei n, GLuint* arrays))                                         \
    X(void, glDeleteVertexArrays, (GLsizei n, const GLuint* arrays))                                \
    X(void, glBindVertexArray, (GLuint array))                                                      \
    X(void, glEnableVertexAttribArray, (GLuint index))                                              \
    X(void, glVertexAttribPointer,                                                                  \
      (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer)) \
    /* shaders and programs */                                                                      \
    X(GLuint, glCreateShader, (GLenum type))                                                        \
    X(void, glShaderSource,                                                                         \
      (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length))             \
    X(void, glCompileShader, (GLuint shader))                                                       \
    X(void, glGetShaderiv, (GLuint shader, GLenum pname, GLint* params))                            \
    X(void, glGetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei* length, GLchar* infoLog)) \
    X(void, glDeleteShader, (GLuint shader))                                                        \
    X(GLuint, glCreateProgram, ())                                                                  \
    X(void, glAttachShader, (GLuint program, GLuint shader))                                        \
    X(void, glLinkProgram, (GLuint program))                                                        \
    X(void, glGetProgramiv, (GLuint program, GLenum pname, GLint* params))                          \
    X(void, glGetProgramInfoLog, (GLuint program, GLsizei bufSize, GLsizei* length, GLchar* infoLog)) \
    X(void, glDeleteProgram, (GLuint program))                                                      \
    X(void, glUseProgram, (GLuint program))                                                         \
    /* uniforms */                                                                                  \
    X(GLint, glGetUniformLocation, (GLuint program, const GLchar* name))                            \
    X(void, glUniform1i, (GLint location, GLint v0))                                                \
    X(void, glUniform2i, (GLint location, GLint v0, GLint v1))                                      \
    X(void, glUniform1f, (GLint location, GLfloat v0))                                              \
    X(void, glUniform1fv, (GLint location, GLsizei count, const GLfloat* value))                    \
    X(void, glUniform4fv, (GLint location, GLsizei count, const GLfloat* value))                    \
    X(void, glUniform4iv, (GLint location, GLsizei count, const GLint* value))                      \
    X(void, glUniformMatrix3fv,                                                                     \
      (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value))                   \
    X(void, glUniformMatrix4fv,                                                                     \
      (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value))                   \
    /* sampler objects */                                                                           \
    X(void, glGenSamplers, (GLsizei count, GLuint* samplers))                                       \
    X(void, glDeleteSamplers, (GLsizei count, const GLuint* samplers))                              \
    X(void, glSamplerParameteri, (GLuint sampler, GLenum pname, GLint param))                       \
    X(void, glBindSampler, (GLuint unit, GLuint sampler))                                           \
    /* textures */                                                                                  \
    X(void, glActiveTexture, (GLenum texture))                                                      \
    X(void, glBindTexture, (GLenum target, GLuint texture))                                         \
    X(void, glGenTextures, (GLsizei n, GLuint* textures))                                           \
    X(void, glDeleteTextures, (GLsizei n, const GLuint* textures))                                  \
    X(void, glTexImage2D,                                                                           \
      (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,             \
       GLint border, GLenum format, GLenum type, const void* pixels))                               \
    X(void, glTexSubImage2D,                                                                        \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,     \
       GLenum format, GLenum type, const void* pixels))                                             \
    X(void, glTexParameteri, (GLenum target, GLenum pname, GLint param))                            \
    X(void, glPixelStorei, (GLenum pname, GLint param))                                             \
    X(void, glGetTexImage, (GLenum target, GLint level, GLenum format, GLenum type, void* pixels))  \
    /* framebuffers and read-back */                                                                \
    X(void, glGenFramebuffers, (GLsizei n, GLuint* framebuffers))                                   \
    X(void, glDeleteFramebuffers, (GLsizei n, const GLuint* framebuffers))                          \
    X(void, glBindFramebuffer, (GLenum target, GLuint framebuffer))                                 \
    X(void, glFramebufferTexture2D,                                                                 \
      (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level))            \
    X(void, glBlitFramebuffer,                                                                      \
      (GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0, GLint dstY0, GLint dstX1,   \
       GLint dstY1, GLbitfield mask, GLenum filter))                                                \
    X(void, glDrawBuffers, (GLsizei n, const GLenum* bufs))                                         \
    X(GLenum, glCheckFramebufferStatus, (GLenum target))                                            \
    X(void, glReadPixels,                                                                           \
      (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels))  \
    X(void, glReadBuffer, (GLenum src))                                                             \
    /* timer queries */                                                                             \
    X(void, glGenQueries, (GLsizei n, GLuint* ids))                                                 \
    X(void, glDeleteQueries, (GLsizei n, const GLuint* ids))                                        \
    X(void, glBeginQuery, (GLenum target, GLuint id))                                               \
    X(void, glEndQuery, (GLenum target))                                                            \
    X(void, glGetQueryObjectuiv, (GLuint id, GLenum pname, GLuint* params))                         \
    X(void, glGetQueryObjectui64v, (GLuint id, GLenum pname, GLuint64* params))                     \
    /* image load/store and compute */                                                              \
    X(void, glBindImageTexture,                                                                     \
      (GLuint unit, GLuint texture, GLint level, GLboolean layered, GLint layer, GLenum access,     \
       GLenum format))                                                                              \
    X(void, glDispatchCompute, (GLuint num_groups_x, GLuint num_groups_y, GLuint num_groups_z))     \
    X(void, glMemoryBarrier, (GLbitfield barriers))                                                 \
    /* drawing and state */                                                                         \
    X(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height))                          \
    X(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count))                                \
    X(void, glDrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices))         \
    X(GLenum, glGetError, ())                                                                       \
    X(const GLubyte*, glGetString, (GLenum name))                                                   \
    X(void, glColorMask, (GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha))         \
    /* sync objects */                                                                              \
    X(GLsync, glFenceSync, (GLenum condition, GLbitfield flags))                                    \
    X(void, glDeleteSync, (GLsync sync))                                                            \
    X(GLenum, glClientWaitSync, (GLsync sync, GLbitfield flags, GLuint64 timeout))                \
    X(void, glGetSynciv, (GLsync sync, GLenum pname, GLsizei count, GLsizei* length, GLint* values)) \
    /* state, clearing and submission used alongside the above */                                   \
    X(void, glEnable, (GLenum cap))                                                                 \
    X(void, glDisable, (GLenum cap))                                                                \
    X(void, glGetIntegerv, (GLenum pname, GLint* data))                                             \
    X(void, glClearColor, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha))                \
    X(void, glClear, (GLbitfield mask))                                                             \
    X(void, glFlush, ())                                                                            \
    X(void, glFinish, ())

// Turns a row into a declaration; the glBindTexture row becomes "extern
// Entry<void(APIENTRY*)(GLenum target, GLuint texture)> glBindTexture;". The parameter list of a
// row is wrapped in parentheses so that its commas do not split it into several macro arguments.
// With extern, any number of source files can include this header while the single definition
// stays in GLFunctions.cpp.
#define KORVANE_GL_DECLARE_ENTRY(ret, name, params) extern Entry<ret(APIENTRY*) params> name;
// No semicolon is needed, since each expanded row brings its own. The expansion has to stay inside
// korvane::gl, because the entries carry the same names as the global GL prototypes.
KORVANE_GL_ENTRYPOINTS(KORVANE_GL_DECLARE_ENTRY)
#undef KORVANE_GL_DECLARE_ENTRY

// Calls back with every entry's name and its current address (null when not
// resolved), in table order.
template <typename F>
void forEachEntryPoint(F&& visit)
{
// The string and the object both come from the row's name, so they cannot drift apart. The address
// is cast to the same generic pointer type that setEntryPoint() accepts; a visitor that wants to
// call it must first cast it back to the real signature.
#define KORVANE_GL_VISIT_ENTRY(ret, name, params) \
    visit(#name, reinterpret_cast<void (*)()>(name.get()));
    // Expands to one call of visit per row. The visitor is used as an lvalue and never moved from,
    // so a counter or a list it captures lasts through the whole walk. Addresses are loaded one at
    // a time, so a walk during a re-resolution on another thread can see old and new ones mixed.
    KORVANE_GL_ENTRYPOINTS(KORVANE_GL_VISIT_ENTRY)
#undef KORVANE_GL_VISIT_ENTRY
}

// Stores an address for the entry of the given name; false for a name that is
// not in the table.
bool setEntryPoint(const char* name, void (*address)());

} // namespace korvane::gl
