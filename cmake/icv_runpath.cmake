# SPDX-License-Identifier: MIT
# icv_runpath(out bindir libdir system_dirs): the RUNPATH that a program
# installed in bindir needs to find the libraries installed in libdir, both
# absolute.  None when libdir is one of system_dirs, which the dynamic
# loader searches anyway (a run path into them would only be searched
# first); otherwise libdir relative to $ORIGIN, so that the installed tree
# holds no absolute path and works wherever it is moved.
function(icv_runpath out bindir libdir system_dirs)
  set(dirs "")
  foreach(d IN LISTS system_dirs)
    get_filename_component(d "${d}" ABSOLUTE)
    list(APPEND dirs "${d}")
  endforeach()
  get_filename_component(libdir "${libdir}" ABSOLUTE)
  get_filename_component(bindir "${bindir}" ABSOLUTE)
  if(libdir IN_LIST dirs)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  file(RELATIVE_PATH rel "${bindir}" "${libdir}")
  if(rel STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${rel}" PARENT_SCOPE)
  endif()
endfunction()
