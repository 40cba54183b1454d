# SPDX-License-Identifier: MIT
# `cmake --install --prefix` with another prefix than the configured one is
# refused before anything is copied: the installed pieces would look for
# each other under the configured paths.
#
# Variables: BUILD_DIR, PREFIX (the configured one).
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE)
set(elsewhere "${work}/elsewhere")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${elsewhere}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
set(copied FALSE)
if(EXISTS "${elsewhere}")
  set(copied TRUE)
endif()
# The configured prefix, written differently, is the same prefix.
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${work}/stage
                        ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}/"
                OUTPUT_QUIET ERROR_VARIABLE same_err RESULT_VARIABLE same_rc)
file(REMOVE_RECURSE "${work}")
if(rc EQUAL 0 OR copied)
  message(FATAL_ERROR "an install with --prefix ${elsewhere} was not refused (${rc}):\n${out}")
endif()
string(REGEX REPLACE "[ \n]+" " " err "${err}")
set(expected "This build was configured for the prefix ${PREFIX}, and the paths of its modules \
and plug-in are compiled in: to install into ${elsewhere}, configure with \
-DCMAKE_INSTALL_PREFIX=${elsewhere} (DESTDIR stages a package).")
string(FIND "${err}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the refusal does not say why and what to do:\n${err}")
endif()
if(NOT same_rc EQUAL 0)
  message(FATAL_ERROR "an install with --prefix ${PREFIX}/ was refused:\n${same_err}")
endif()
