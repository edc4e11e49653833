// Libraries opened on first use instead of at start-up: libcrypto, libcurl, and the image
// libraries (libpng with zlib, libjpeg, giflib, libtiff). Linking libcurl (with its TLS and
// authentication stack) and libtiff made the dynamic loader map and relocate some forty
// libraries before the first line ran, about half of every start-up; libpng, zlib, libjpeg
// and giflib cost about 1 ms more in page faults. Most programs never fetch a URL or touch
// an image.
//
// A module keeps a table of function pointers typed from the library's own header and binds
// it once:
//
//     struct Api { decltype(&TIFFClose) close; ... };
//     Api api;
//     void bind_tiff() {
//         static SharedLibraryOnce once;
//         once.bind("libtiff.so.6", {{"TIFFClose", &api.close}, ...});
//     }
#pragma once
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>

namespace kel::host {

// One symbol to bind: its name and the function pointer that receives it.
struct SharedSymbol {
    const char* name;
    void* slot;  // the address of a function pointer
    template <class F>
    SharedSymbol(const char* n, F** s) : name(n), slot(s) {}
};

// Opens the library by its soname (the major version the headers describe) and fills every
// slot. False, with the reason in `error`, when the library cannot be opened or lacks a
// symbol; the slots are then left as they were. Raises nothing.
bool try_bind_shared_library(const char* soname, std::initializer_list<SharedSymbol> symbols,
                             std::string* error);

// The same, but a failure raises internal/not-here naming the library and the reason.
void bind_shared_library(const char* soname, std::initializer_list<SharedSymbol> symbols);

// A library bound at its first use and never again: bind returns at once once it succeeded;
// a failure raises (as bind_shared_library) and the next use tries again. `then`, when given,
// runs once right after the binding, before any other caller may use the library (libtiff is
// silenced there). A mutex rather than std::call_once: a failure raises, and an exception out
// of call_once is not reliably supported.
class SharedLibraryOnce {
public:
    void bind(const char* soname, std::initializer_list<SharedSymbol> symbols, void (*then)() = nullptr);

private:
    std::mutex lock_;
    bool bound_ = false;
};

}  // namespace kel::host
