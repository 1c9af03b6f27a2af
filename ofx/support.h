#pragma once

// Our OpenFX Support library: the C++ layer over the OpenFX C interface that the effects use.

#include "ofx/support_core.h"
#include "ofx/support_effect.h"
#include "ofx/support_params.h"
#include "ofx/support_plugin.h"
#include "ofx/support_processing.h"
