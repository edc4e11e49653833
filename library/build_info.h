// The build's own description (system/build): Kel source for the object's body, generated at
// build time (tools/build_info.cmake) and linked into `kel` only, so that a new commit
// relinks the program without touching the runtime. Programs without it (the unit tests,
// the fuzz targets, the boot payload's maker) answer none.
#pragma once

namespace kel::lib {

extern const char* g_build_info;

struct BuildInfoRegistrar {
    explicit BuildInfoRegistrar(const char* text) { g_build_info = text; }
};

}  // namespace kel::lib
