// The guard in front of libswscale in a test program (scaler_guard.cpp): under AddressSanitizer a
// write of the library past the picture it fills aborts the program.
#pragma once

namespace pimo_capture_native::testing {

// Whether the guard checks (the program runs under AddressSanitizer).
bool scalerWritesChecked();
// The whole-picture calls checked so far.
long scalerCallsChecked();

}  // namespace pimo_capture_native::testing
