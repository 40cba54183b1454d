# SPDX-License-Identifier: MIT
# A user installs into a prefix of their own, giving nothing but
# CMAKE_INSTALL_PREFIX: a copy of the source tree is configured, built and
# installed by an unprivileged user (nobody, when the test runs as root),
# and the installed icv must find its module and its plug-in, the installed
# iconv(3) bridge must work through GCONV_PATH, every installed file must lie
# under the prefix, and none may hold the path of the source or build folder.
#
# Variables: SOURCE_DIR, BUILD_DIR (of the tree running the test),
# C_COMPILER, CXX_COMPILER, MAKE_PROGRAM, ICV (that tree's icv, the
# reference output), JOBS.
cmake_minimum_required(VERSION 3.20)

# fail(<text>...): ends the test, removing what it made.
function(fail)
  list(JOIN ARGN "" text)
  if(work)
    file(REMOVE_RECURSE "${work}")
  endif()
  message(FATAL_ERROR "${text}")
endfunction()

execute_process(COMMAND mktemp -d OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc)
if(rc)
  fail("cannot make a temporary folder")
endif()
set(src "${work}/src")
set(build "${work}/build")
set(prefix "${work}/prefix")

# The source as a user unpacks it: everything but version control and build
# folders, owned by the user, so that the test does not depend on whether
# the user may read the tree that runs it.
file(GLOB entries LIST_DIRECTORIES true "${SOURCE_DIR}/*" "${SOURCE_DIR}/.[!.]*")
foreach(e IN LISTS entries)
  get_filename_component(name "${e}" NAME)
  if(NOT name STREQUAL ".git" AND NOT EXISTS "${e}/CMakeCache.txt")
    file(COPY "${e}" DESTINATION "${src}")
  endif()
endforeach()
file(MAKE_DIRECTORY "${work}/home")

# As root, the user is nobody with no supplementary groups.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(as_user "")
if(uid STREQUAL "0")
  execute_process(COMMAND id -u nobody OUTPUT_VARIABLE nobody_uid
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc1)
  execute_process(COMMAND id -g nobody OUTPUT_VARIABLE nobody_gid
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc2)
  find_program(SETPRIV setpriv)
  if(rc1 OR rc2 OR NOT SETPRIV)
    fail("running as root, but there is no user nobody or no setpriv to become it")
  endif()
  execute_process(COMMAND chown -R "${nobody_uid}:${nobody_gid}" "${work}" RESULT_VARIABLE rc)
  execute_process(COMMAND chmod 755 "${work}")
  if(rc)
    fail("cannot give ${work} to nobody")
  endif()
  set(as_user "${SETPRIV}" "--reuid=${nobody_uid}" "--regid=${nobody_gid}" --clear-groups --)
endif()
set(user_env ${CMAKE_COMMAND} -E env "HOME=${work}/home" "TMPDIR=${work}")

# run_as_user(<output variable> <command...>): runs the command as the
# user, fails the test unless it exits 0, and returns its standard output.
function(run_as_user out)
  execute_process(COMMAND ${as_user} ${user_env} ${ARGN}
                  OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr RESULT_VARIABLE rc)
  if(NOT rc STREQUAL "0")
    list(JOIN ARGN " " cmd)
    fail("as the user, `${cmd}` failed (${rc}):\n${stdout}\n${stderr}")
  endif()
  set(${out} "${stdout}" PARENT_SCOPE)
endfunction()

run_as_user(configured ${CMAKE_COMMAND} -S "${src}" -B "${build}" -G Ninja
  "-DCMAKE_INSTALL_PREFIX=${prefix}"
  "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
  -DICV_BUILD_TESTS=OFF -DICV_BUILD_BENCH=OFF -DICV_INSTALL_GCONV=ON)
# The configure message names where each piece goes: all of it below the prefix.
foreach(piece "icv" "the modules" "the plug-in" "the host library" "iconv\\(3\\) bridge")
  if(NOT configured MATCHES "\n   ${piece} +${prefix}/")
    fail("the configure message does not put ${piece} below ${prefix}:\n${configured}")
  endif()
endforeach()
run_as_user(built ${CMAKE_COMMAND} --build "${build}" -j${JOBS})
run_as_user(installed ${CMAKE_COMMAND} --install "${build}")

file(STRINGS "${build}/install_manifest.txt" manifest)
set(stray "")
foreach(f IN LISTS manifest)
  if(NOT f MATCHES "^${prefix}/")
    list(APPEND stray "${f}")
  endif()
endforeach()
if(stray)
  list(JOIN stray "\n  " text)
  fail("installed outside the prefix ${prefix}:\n  ${text}")
endif()
foreach(f "bin/icv" "lib/icv/UCS-4LE%EUC-KR.so" "lib/icv/EUC-KR%UCS-4LE.so"
          "lib/icv/UTF-8%EUC-KR.so" "lib/icv/EUC-KR%UTF-8.so" "lib/iconv/64/cjkv_translit.so.1"
          "lib/gconv/EUC-KR-ICV.so" "lib/gconv/gconv-modules.d/euc-kr-icv.conf")
  if(NOT EXISTS "${prefix}/${f}")
    fail("not installed: <prefix>/${f}")
  endif()
endforeach()

# The installed icv, as the user: it names the installed module directory,
# lists the module, and transliterates, which it can only through the
# installed plug-in.  Its output is that of the tree running the test.
set(icv "${prefix}/bin/icv")
set(sample "${src}/samples/korean.ucs4le")
run_as_user(help "${icv}" --help)
if(NOT help MATCHES "default: ${prefix}/lib/icv\\)")
  fail("the installed icv does not default to ${prefix}/lib/icv:\n${help}")
endif()
run_as_user(listed "${icv}" -l)
if(NOT listed MATCHES "(^|\n)UCS-4LE -> EUC-KR\n")
  fail("the installed icv does not list its module:\n${listed}")
endif()
run_as_user(translit "${icv}" -f UCS-4LE -t EUC-KR -s --unmappable=translit "${sample}")
run_as_user(replace "${icv}" -f UCS-4LE -t EUC-KR -s --unmappable=replace "${sample}")
execute_process(COMMAND "${ICV}" -f UCS-4LE -t EUC-KR -s --unmappable=translit "${sample}"
                OUTPUT_VARIABLE expected RESULT_VARIABLE rc)
if(rc OR NOT translit STREQUAL expected)
  fail("the installed icv's transliteration differs from the build tree's")
endif()
if(translit STREQUAL replace)
  fail("the installed icv does not transliterate: its plug-in was not found")
endif()

# The installed bridge, through GCONV_PATH: the same bytes as the system's
# EUC-KR converter on text that both can convert.
find_program(ICONV iconv)
if(ICONV)
  file(WRITE "${work}/hangul.txt" "한국어 텍스트 변환\n")
  run_as_user(bridged ${CMAKE_COMMAND} -E env "GCONV_PATH=${prefix}/lib/gconv"
    "${ICONV}" -f UTF-8 -t EUC-KR-ICV "${work}/hangul.txt")
  execute_process(COMMAND "${ICONV}" -f UTF-8 -t EUC-KR "${work}/hangul.txt"
                  OUTPUT_VARIABLE system RESULT_VARIABLE rc)
  if(rc OR NOT bridged STREQUAL system)
    fail("the installed bridge does not convert as the system's EUC-KR converter does")
  endif()
endif()

# The pkg-config file leads a client to the prefix's headers, library and
# modules.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(pc_env ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${prefix}/lib/pkgconfig")
  run_as_user(pc_moduledir ${pc_env} "${PKG_CONFIG}" --variable=moduledir icvhost)
  run_as_user(pc_flags ${pc_env} "${PKG_CONFIG}" --cflags --libs icvhost)
  if(NOT pc_moduledir STREQUAL "${prefix}/lib/icv\n" OR
     NOT pc_flags MATCHES "-I${prefix}/include/icv" OR NOT pc_flags MATCHES "-L${prefix}/lib")
    fail("the installed pkg-config file does not lead to the prefix:\n${pc_moduledir}${pc_flags}")
  endif()
endif()

# Nothing installed holds the path of the source or the build folder, of
# this copy or of the tree running the test.
set(faults "")
include(${CMAKE_CURRENT_LIST_DIR}/../path_holders.cmake)
icv_path_holders(faults "${prefix}" "${src}" "${build}" "${SOURCE_DIR}" "${BUILD_DIR}")
if(faults)
  list(JOIN faults "\n  " text)
  fail("the installed files depend on where they were built:\n  ${text}")
endif()

# The uninstall that the README gives removes every installed file.
run_as_user(removed sh -c "xargs -d '\\n' rm -f -- < \"$1\"" sh "${build}/install_manifest.txt")
file(GLOB_RECURSE left LIST_DIRECTORIES false "${prefix}/*")
if(left)
  list(JOIN left "\n  " text)
  fail("removing the files of install_manifest.txt leaves:\n  ${text}")
endif()

file(REMOVE_RECURSE "${work}")
