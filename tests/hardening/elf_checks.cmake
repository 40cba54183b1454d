# SPDX-License-Identifier: MIT
# Checks of built and installed ELF files, shared by the scripts of this
# folder and the install check.  Each function appends its findings, one
# line each, to the list named by out.

# True in result when file starts with the ELF magic number.
function(icv_is_elf file result)
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The RUNPATH and RPATH elements of file, in order, empty ones kept as "".
function(icv_run_path_elements file out)
  execute_process(COMMAND readelf -d "${file}" OUTPUT_VARIABLE dyn RESULT_VARIABLE rc
                  ERROR_QUIET)
  set(elements "")
  string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n]*\\[[^]\n]*\\]" lines "${dyn}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" value "${line}")
    # One list entry per element, empty ones included: ":" becomes ";"
    # only after each element is made non-empty by a marker.
    string(REPLACE ":" ";<" marked "<${value}")
    foreach(e IN LISTS marked)
      string(SUBSTRING "${e}" 1 -1 e)
      list(APPEND elements "<${e}>")
    endforeach()
  endforeach()
  set(${out} "${elements}" PARENT_SCOPE)
endfunction()

# Every run path element of file is absolute or relative to $ORIGIN, none
# is empty (an empty one is the current folder), and none lies under any
# of the folders in forbidden.
function(icv_check_run_path file forbidden out)
  icv_run_path_elements("${file}" elements)
  set(run_path_faults "")
  foreach(e IN LISTS elements)
    string(REGEX REPLACE "^<(.*)>$" "\\1" e "${e}")
    if(e STREQUAL "")
      list(APPEND run_path_faults "${file}: empty run path element (the current folder)")
    elseif(NOT e MATCHES "^(/|\\$ORIGIN(/|$)|\\$\\{ORIGIN\\}(/|$))")
      list(APPEND run_path_faults "${file}: run path element ${e} is relative to the current folder")
    else()
      foreach(f IN LISTS forbidden)
        string(REGEX REPLACE "/+$" "" f "${f}")
        string(FIND "${e}/" "${f}/" at)
        if(at EQUAL 0)
          list(APPEND run_path_faults "${file}: run path element ${e} lies in ${f}")
        endif()
      endforeach()
    endif()
  endforeach()
  set(${out} ${${out}} ${run_path_faults} PARENT_SCOPE)
endfunction()
