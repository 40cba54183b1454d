# SPDX-License-Identifier: MIT
# Installing over files that running programs may be mapping at that moment.
#
# `install()` copies over an installed file in place: a program that opens
# the file meanwhile maps a half-written object (and dies of SIGBUS when the
# file shrinks under it).  icv_install_replacing installs the file as
# install() would (permissions, run path, strip, name links, DESTDIR) into a
# hidden staging folder inside the destination folder, then renames each
# staged file over the installed one: every open sees the old file or the
# new one, whole.  The install manifest lists the final names, so that an
# uninstall from install_manifest.txt removes what was installed.
#
#   icv_install_replacing(TARGET <target> DESTINATION <dir> [RENAME <name>]
#                         [PUBLIC_HEADER <dir>])
#   icv_install_replacing(FILES <file> DESTINATION <dir> [RENAME <name>])
#
# <dir> is absolute, or relative to the install prefix.  A target renamed is
# installed as a file, as install(FILES) would; a target's public headers,
# which no program maps, are installed in place.

set(ICV_REPLACING_INSTALL_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")
set(icv_replacing_stage_prefix ".icv-install-")

function(icv_install_replacing)
  cmake_parse_arguments(R "" "TARGET;FILES;DESTINATION;RENAME;PUBLIC_HEADER" "" ${ARGN})
  if(NOT R_DESTINATION OR (NOT R_TARGET AND NOT R_FILES) OR (R_TARGET AND R_FILES)
     OR R_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "icv_install_replacing(TARGET <t> | FILES <f> DESTINATION <dir> "
                        "[RENAME <name>]): ${ARGN}")
  endif()
  if(R_TARGET)
    set(stage_id "${R_TARGET}")
  else()
    get_filename_component(stage_id "${R_FILES}" NAME)
  endif()
  string(MAKE_C_IDENTIFIER "${stage_id}" stage_id)
  set(stage "${R_DESTINATION}/${icv_replacing_stage_prefix}${stage_id}")
  # A staging folder left by an interrupted install is not trusted.
  install(CODE "include(\"${ICV_REPLACING_INSTALL_SCRIPT}\")
icv_replacing_clear(\"${stage}\")")
  set(rename)
  if(R_RENAME)
    set(rename RENAME "${R_RENAME}")
  endif()
  if(R_TARGET AND NOT R_RENAME)
    set(headers)
    if(R_PUBLIC_HEADER)
      set(headers PUBLIC_HEADER DESTINATION "${R_PUBLIC_HEADER}")
    endif()
    install(TARGETS ${R_TARGET} LIBRARY DESTINATION "${stage}" RUNTIME DESTINATION "${stage}"
            ARCHIVE DESTINATION "${stage}" ${headers})
  elseif(R_TARGET)
    install(FILES "$<TARGET_FILE:${R_TARGET}>" DESTINATION "${stage}" ${rename})
  else()
    install(FILES "${R_FILES}" DESTINATION "${stage}" ${rename})
  endif()
  install(CODE "include(\"${ICV_REPLACING_INSTALL_SCRIPT}\")
icv_replacing_commit(\"${stage}\" \"${R_DESTINATION}\")")
endfunction()

# Install time.  A destination as install() takes it: the absolute path, as
# the manifest records it, and the path below DESTDIR.
function(icv_replacing_path dir out out_below_destdir)
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
  set(${out_below_destdir} "$ENV{DESTDIR}${dir}" PARENT_SCOPE)
endfunction()

function(icv_replacing_clear stage)
  icv_replacing_path("${stage}" unused stage)
  file(REMOVE_RECURSE "${stage}")
endfunction()

# Renames every staged file over its installed name, plain files before the
# links that may point at them, and puts the final names in the manifest.
function(icv_replacing_commit stage dir)
  icv_replacing_path("${stage}" listed_stage stage)
  icv_replacing_path("${dir}" listed_dir dir)
  file(GLOB staged LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*" "${stage}/.*")
  set(links)
  set(plain)
  foreach(name IN LISTS staged)
    if(IS_SYMLINK "${stage}/${name}")
      list(APPEND links "${name}")
    else()
      list(APPEND plain "${name}")
    endif()
  endforeach()
  set(manifest "${CMAKE_INSTALL_MANIFEST_FILES}")
  foreach(name IN LISTS plain links)
    file(RENAME "${stage}/${name}" "${dir}/${name}")
    message(STATUS "Replaced: ${dir}/${name}")
    list(REMOVE_ITEM manifest "${listed_stage}/${name}" "${listed_dir}/${name}")
    list(APPEND manifest "${listed_dir}/${name}")
  endforeach()
  file(REMOVE_RECURSE "${stage}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${manifest}" PARENT_SCOPE)
endfunction()
