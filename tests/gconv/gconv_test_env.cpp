// SPDX-License-Identifier: MIT
// The C library reads GCONV_PATH once, at the first iconv_open of the
// process, so it is set before main: every descriptor of these tests reaches
// the bridge built in the tree.
#include <cstdlib>

namespace {

const bool gconv_path_set = setenv("GCONV_PATH", ICV_GCONV_TEST_PATH, 1) == 0;

} // namespace
