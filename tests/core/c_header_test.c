/* The interface header must compile as C11 and keep its layout there too. */
#include "core/vtc_core.h"

_Static_assert(offsetof(VTCSampleV6, reserved6) == 196, "VTCSampleV6 tail");
_Static_assert(offsetof(VTCSeriesSample, reserved7) == 204, "VTCSeriesSample reserved");

int vtc_c_header_sample_size(void);
int vtc_c_header_sample_size(void) {
    return (int)sizeof(VTCSampleV6);
}
