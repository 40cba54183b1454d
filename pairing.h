// SPDX-License-Identifier: MIT
// What every pairing file defines besides its _icv_open: the interface
// version that the module declares to its host.
#pragma once

#include "generic_iconv.h"

extern "C" {
ICV_EXPORT extern const int _lib_version;
}
