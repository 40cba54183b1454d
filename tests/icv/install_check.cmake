# SPDX-License-Identifier: MIT
# Installs the build into a staging directory outside the build tree and
# checks what a user gets: the modules in the module directory, the plug-in,
# icv with its man page, the host library with its header and pkg-config
# file, and that the installed icv and a C program built from the
# pkg-config file both work.
#
# Variables: BUILD_DIR, SOURCE_DIR, STAGE, PREFIX, BINDIR, LIBDIR,
# INCLUDEDIR, MANDIR, MODULE_DIR, PLUGIN_PATH, PLUGIN_BUILT, C_COMPILER,
# PKG_CONFIG, SAMPLE.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../hardening/elf_checks.cmake)
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
                        ${CMAKE_COMMAND} --install "${BUILD_DIR}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

set(expected
  "${MODULE_DIR}/UCS-4LE%EUC-KR.so"
  "${MODULE_DIR}/EUC-KR%UCS-4LE.so"
  "${MODULE_DIR}/UTF-8%EUC-KR.so"
  "${MODULE_DIR}/EUC-KR%UTF-8.so"
  "${PREFIX}/${BINDIR}/icv"
  "${PREFIX}/${MANDIR}/man1/icv.1"
  "${PREFIX}/${LIBDIR}/libicvhost.so"
  "${PREFIX}/${INCLUDEDIR}/icv/icv_host.h"
  "${PREFIX}/${INCLUDEDIR}/icv/generic_iconv.h"
  "${PREFIX}/${LIBDIR}/pkgconfig/icvhost.pc")
if(NOT PLUGIN_PATH STREQUAL PLUGIN_BUILT)
  list(APPEND expected "${PLUGIN_PATH}")
endif()
foreach(f IN LISTS expected)
  if(NOT EXISTS "${STAGE}${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# Nothing installed depends on where it was built: no file, binaries
# included, holds the path of the build or the source folder, and no run
# path leads into them or is empty.
set(faults "")
include(${CMAKE_CURRENT_LIST_DIR}/../path_holders.cmake)
icv_path_holders(faults "${STAGE}" "${BUILD_DIR}" "${SOURCE_DIR}")
file(GLOB_RECURSE installed LIST_DIRECTORIES false "${STAGE}/*")
foreach(f IN LISTS installed)
  icv_is_elf("${f}" elf)
  if(elf AND NOT IS_SYMLINK "${f}")
    icv_check_run_path("${f}" "${BUILD_DIR};${SOURCE_DIR}" faults)
  endif()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "the installed files depend on the build:\n  ${text}")
endif()

# The installed icv finds its library through its run path and defaults to
# the installed module directory, not the build tree's.
set(icv "${STAGE}${PREFIX}/${BINDIR}/icv")
execute_process(COMMAND "${icv}" --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(rc OR NOT help MATCHES "default: ${MODULE_DIR}\\)")
  message(FATAL_ERROR "installed icv --help (${rc}) does not name ${MODULE_DIR}:\n${help}")
endif()
execute_process(COMMAND "${icv}" -f UCS-4LE -t EUC-KR -s --unmappable=replace
                        --module-dir "${STAGE}${MODULE_DIR}"
                        "${SAMPLE}"
                OUTPUT_VARIABLE converted RESULT_VARIABLE rc)
string(LENGTH "${converted}" converted_len)
if(rc OR converted_len LESS 1000)
  message(FATAL_ERROR "installed icv could not convert the sample: ${rc}")
endif()

# A C program that takes its flags from the installed pkg-config file.
if(NOT PKG_CONFIG)
  message(STATUS "pkg-config not found: the C program check is left out")
  return()
endif()
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${STAGE}")
set(ENV{PKG_CONFIG_LIBDIR} "${STAGE}${PREFIX}/${LIBDIR}/pkgconfig")
execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs icvhost
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "pkg-config icvhost failed: ${rc}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
file(WRITE "${STAGE}/use_host.c" [=[
#include <icv_host.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  const char in[] = {0x00, (char)0xAC, 0x00, 0x00};
  char out[8];
  const char *ip = in;
  char *op = out;
  size_t il = sizeof in, ol = sizeof out;
  icv_host_conv *cd = icv_host_open("UCS-4LE", "EUC-KR", argc > 1 ? argv[1] : NULL);
  if (cd == NULL) {
    fprintf(stderr, "%s\n", icv_host_error());
    return 1;
  }
  if (icv_host_iconv(cd, &ip, &il, &op, &ol) != 0 || memcmp(out, "\xB0\xA1", 2) != 0)
    return 2;
  return icv_host_close(cd);
}
]=])
execute_process(COMMAND "${C_COMPILER}" -std=c11 -Wall -Wextra -Wpedantic -Werror
                        "${STAGE}/use_host.c" ${flags} -o "${STAGE}/use_host"
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "a C program does not build against the installed host library")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env
                        "LD_LIBRARY_PATH=${STAGE}${PREFIX}/${LIBDIR}"
                        "${STAGE}/use_host" "${STAGE}${MODULE_DIR}"
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the C program failed: ${rc}")
endif()
file(REMOVE_RECURSE "${STAGE}")
