// The handler std::terminate calls, for builds that link the C++ runtime in.
//
// The runtime's own handler names the exception it was given and, to do so,
// brings the whole C++ demangler into the binary (about 37 KB on x86-64).
// The tool catches every exception it throws before main returns, so this is
// reached only through a fault; it says so in one fixed line and aborts, as
// the runtime's handler does after its message. Nothing of the exception is
// printed: its text could hold what the tool was working on.
#include <cstdlib>

#include <unistd.h>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
    static const char text[] = "cogauth: terminate called\n";
    if (::write(2, text, sizeof text - 1) < 0) {
        // Nothing more can be said.
    }
    std::abort();
}

}  // namespace __gnu_cxx
