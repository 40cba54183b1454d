# SPDX-License-Identifier: MIT
# icv_path_holders(out root dir...): appends to the list `out` an entry
# "FILE holds DIR" for each file below root, binaries included, that holds
# one of the dirs as text.
function(icv_path_holders out root)
  set(found ${${out}})
  foreach(dir IN LISTS ARGN)
    execute_process(COMMAND grep -rlF -- "${dir}" "${root}" OUTPUT_VARIABLE holders)
    string(REGEX MATCHALL "[^\n]+" holders "${holders}")
    foreach(h IN LISTS holders)
      list(APPEND found "${h} holds ${dir}")
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
