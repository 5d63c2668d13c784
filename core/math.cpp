// The math library's functions, loaded on first use; see math.h.
#include "core/math.h"
#include <math.h>
#include "core/tessera.h"

#if TESSERA_STATIC
// Passes each call on to the C math library: directly in a static build, otherwise through
// function_at, which finds the symbol on first use and keeps its address in loaded.
double math_sin(double x) { return sin(x); }
double math_cos(double x) { return cos(x); }
double math_atan2(double y, double x) { return atan2(y, x); }
double math_exp(double x) { return exp(x); }
double math_log(double x) { return log(x); }
double math_pow(double x, double y) { return pow(x, y); }
double math_fmod(double x, double y) { return fmod(x, y); }
#else
#include <dlfcn.h>

namespace {

// Indexes both function_names and loaded, so a new entry needs its name at the same position.
enum function_index { f_sin, f_cos, f_atan2, f_exp, f_log, f_pow, f_fmod, function_count };
constexpr const char* function_names[function_count] = {"sin", "cos", "atan2", "exp", "log", "pow", "fmod"};
constexpr const char* library = "libm.so.6";

void* loaded[function_count];

// The function from the process itself (a C library that holds the math
// functions, or the library already loaded), else from the math library.
template <class F>
F* function_at(function_index i) {
  if (!loaded[i]) {
    // Each instantiation has its own handle, so unary and binary functions may each open the
    // library once.
    static void* handle;
    void* found = dlsym(RTLD_DEFAULT, function_names[i]);
    if (!found) {
      // RTLD_LOCAL keeps the library out of the RTLD_DEFAULT search, so later functions come
      // through handle. It stays open because loaded points into it.
      if (!handle && !(handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL)))
        error_msg_and_die("can't load %s: %s", library, dlerror());
      if (!(found = dlsym(handle, function_names[i]))) error_msg_and_die("%s: no %s", library, function_names[i]);
    }
    loaded[i] = found;
  }
  return (F*)loaded[i];
}

using unary = double(double);
using binary = double(double, double);

}  // namespace

double math_sin(double x) { return function_at<unary>(f_sin)(x); }
double math_cos(double x) { return function_at<unary>(f_cos)(x); }
double math_atan2(double y, double x) { return function_at<binary>(f_atan2)(y, x); }
double math_exp(double x) { return function_at<unary>(f_exp)(x); }
double math_log(double x) { return function_at<unary>(f_log)(x); }
// Nothing checks the cast in function_at: the signature named here must suit the index.
double math_pow(double x, double y) { return function_at<binary>(f_pow)(x, y); }
double math_fmod(double x, double y) { return function_at<binary>(f_fmod)(x, y); }
#endif
