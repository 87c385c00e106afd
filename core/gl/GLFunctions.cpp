/*
 * Defines the GL entry-point objects and fills one by its GL name. Definitions and lookup expand
 * the same list, so an entry that exists can be found by setEntryPoint().
 */
#include "core/gl/GLFunctions.h"

#include <cstring>

namespace korvane::gl {

#define KORVANE_GL_DEFINE_ENTRY(ret, name, params) Entry<ret(APIENTRY*) params> name;
KORVANE_GL_ENTRYPOINTS(KORVANE_GL_DEFINE_ENTRY)
#undef KORVANE_GL_DEFINE_ENTRY

bool setEntryPoint(const char* entryName, void (*address)())
{
    // A null name is rejected here because std::strcmp requires valid strings.
    if (!entryName)
        return false;
#define KORVANE_GL_SET_ENTRY(ret, name, params) \
    if (std::strcmp(entryName, #name) == 0) {   \
        name.set(address);                      \
        return true;                            \
    }
    KORVANE_GL_ENTRYPOINTS(KORVANE_GL_SET_ENTRY)
#undef KORVANE_GL_SET_ENTRY
    return false;
}

} // namespace korvane::gl
