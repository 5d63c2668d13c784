// COMPILED_FOR_SPEED marks a function compiled for speed (-O2) in a binary
// compiled for size: the few inner loops whose speed is the point of their
// applet (the checksums, counting lines). Only GCC has the attribute;
// clang (the fuzz targets' compiler) builds them as it builds the rest.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define COMPILED_FOR_SPEED __attribute__((optimize("O2")))
#else
#define COMPILED_FOR_SPEED
#endif
