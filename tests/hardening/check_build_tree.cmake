# SPDX-License-Identifier: MIT
# Reads the dynamic section and symbols of every executable and shared
# object of the build tree, and the hardening of the files that are shipped.
#
# Variables: BUILD_DIR; BUILT_FILES, a file naming every executable and
# shared object that the build makes, one a line; SHIPPED, the built files
# that are installed as they are; CANARY, those of them whose code has a buffer on the stack, so that
# the stack protector shows as an import of __stack_chk_fail; FORTIFY, ON
# when the build optimises and so checks the C library calls; HOST_LIBRARY;
# NO_SYSTEM_RUN_PATH, files that must not search a system folder first;
# SYSTEM_DIRS; SOURCE_DIR; SANITIZED, the sanitizers the build uses.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/elf_checks.cmake)
foreach(v SHIPPED CANARY NO_SYSTEM_RUN_PATH SYSTEM_DIRS)
  string(REPLACE "|" ";" ${v} "${${v}}")
endforeach()
set(faults "")

# 1. No run path of any built file makes the loader search the current
# folder; the shipped ones lead neither into the build tree nor, for icv,
# into a system folder.
file(STRINGS "${BUILT_FILES}" candidates)
set(checked 0)
foreach(f IN LISTS candidates)
  if(NOT EXISTS "${f}")
    list(APPEND faults "${f}: not built")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  set(forbidden "")
  if(f IN_LIST SHIPPED)
    set(forbidden "${BUILD_DIR}" "${SOURCE_DIR}")
  endif()
  if(f IN_LIST NO_SYSTEM_RUN_PATH)
    list(APPEND forbidden ${SYSTEM_DIRS})
  endif()
  icv_check_run_path("${f}" "${forbidden}" faults)
endforeach()
if(checked LESS 10)
  list(APPEND faults "only ${checked} built files listed in ${BUILT_FILES}")
endif()

# 2. The shipped files carry the stack protector and checked calls.
set(fortifiable memcpy memmove memset strcpy strncpy strcat stpcpy sprintf snprintf vsprintf
    vsnprintf printf fprintf vfprintf read realpath getcwd)
foreach(f IN LISTS SHIPPED)
  if(NOT EXISTS "${f}")
    list(APPEND faults "${f}: not built")
    continue()
  endif()
  # Installed as it is, so it holds no path of the build (the bridge and
  # the plug-in are checked here even where the install leaves them out).
  # A sanitizer writes the source file names as given into its reports'
  # data, so a sanitizer build, never shipped, is left out.
  set(paths "${BUILD_DIR}" "${SOURCE_DIR}")
  if(SANITIZED)
    set(paths "")
  endif()
  foreach(dir IN LISTS paths)
    execute_process(COMMAND grep -qF -- "${dir}" "${f}" RESULT_VARIABLE rc)
    if(rc EQUAL 0)
      list(APPEND faults "${f} holds ${dir}")
    endif()
  endforeach()
  execute_process(COMMAND nm -D --undefined-only "${f}" OUTPUT_VARIABLE undefined)
  string(REGEX MATCHALL "[^\n]+" imports "${undefined}")
  list(TRANSFORM imports REPLACE "^.* ([^ @]+)(@.*)?$" "\\1")
  if(f IN_LIST CANARY AND NOT "__stack_chk_fail" IN_LIST imports)
    list(APPEND faults "${f}: no stack protector (__stack_chk_fail is not imported)")
  endif()
  # Where there is debug information, every unit of the project's sources
  # (named relative to the source or build folder; the toolchain's own
  # units, a sanitizer's run-time among them, have absolute names) was
  # compiled with it.
  execute_process(COMMAND readelf --debug-dump=info "${f}" OUTPUT_VARIABLE info ERROR_QUIET)
  string(REGEX MATCHALL
    "DW_AT_producer[^\n]*\n[^\n]*DW_AT_language[^\n]*\n[^\n]*DW_AT_name[^\n]*"
    units "${info}")
  foreach(u IN LISTS units)
    string(REGEX REPLACE ".*DW_AT_name[^\n]*: " "" name "${u}")
    if(name MATCHES "^(/|\\.\\./)")
      continue()
    endif()
    if(NOT u MATCHES "-fstack-protector-strong")
      list(APPEND faults "${f}: ${name} built without -fstack-protector-strong")
    endif()
  endforeach()
  if(info AND NOT units)
    list(APPEND faults "${f}: no compilation unit found in its debug information")
  endif()
  if(FORTIFY)
    set(plain "")
    foreach(fn IN LISTS fortifiable)
      if(fn IN_LIST imports)
        list(APPEND plain ${fn})
      endif()
    endforeach()
    list(FILTER imports INCLUDE REGEX "^__.*_chk$")
    list(REMOVE_ITEM imports __stack_chk_fail)
    if(plain AND NOT imports)
      list(JOIN plain ", " plain)
      list(APPEND faults "${f}: calls ${plain} but none of their checked forms")
    endif()
  endif()
endforeach()

# 3. The host library exports its C interface only.
execute_process(COMMAND nm -D --defined-only "${HOST_LIBRARY}" OUTPUT_VARIABLE defined)
string(REGEX MATCHALL "[^\n]+" lines "${defined}")
set(exported 0)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  if(NOT name MATCHES "^icv_host_[a-z_]+$")
    list(APPEND faults "${HOST_LIBRARY} exports ${name}")
  else()
    math(EXPR exported "${exported} + 1")
  endif()
endforeach()
if(exported LESS 10)
  list(APPEND faults "${HOST_LIBRARY} exports only ${exported} icv_host_ functions")
endif()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${checked} ELF files read; faults:\n  ${text}")
endif()
message(STATUS "${checked} ELF files read, no fault")
