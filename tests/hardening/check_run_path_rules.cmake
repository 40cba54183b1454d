# SPDX-License-Identifier: MIT
# The run path check catches what it must, on programs linked with chosen
# run paths, and the installed icv's run path follows the prefix: none into
# a system folder, else $ORIGIN-relative.
#
# Variables: C_COMPILER, WORK_DIR, PROJECT_SOURCE_DIR.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/elf_checks.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/icv_runpath.cmake)
set(faults "")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/main.c" "int main(void) { return 0; }\n")
# run path | forbidden folder | number of faults expected
set(cases
  "|-|0"
  "/opt/x/lib|-|0"
  "$ORIGIN/../lib|-|0"
  "$ORIGIN|-|0"
  "/opt/x/lib:$ORIGIN/../lib|-|0"
  "/opt/x/lib:|-|1"
  ":/opt/x/lib|-|1"
  "/a::/b|-|1"
  "lib|-|1"
  "./lib:/a|-|1"
  "$ORIGINAL/lib|-|1"
  "/srv/b/host|/srv/b|1"
  "/srv/bb/host|/srv/b|0"
  "/srv/b|/srv/b/|1")
set(n 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 run_path)
  list(GET fields 1 forbidden)
  list(GET fields 2 expected)
  if(forbidden STREQUAL "-")
    set(forbidden "")
  endif()
  math(EXPR n "${n} + 1")
  set(program "${WORK_DIR}/p${n}")
  set(link_flag "")
  if(NOT run_path STREQUAL "")
    set(link_flag "-Wl,--enable-new-dtags,-rpath,${run_path}")
  endif()
  execute_process(COMMAND "${C_COMPILER}" "${WORK_DIR}/main.c" -o "${program}" ${link_flag}
                  RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "cannot link a program with the run path '${run_path}'")
  endif()
  set(found "")
  icv_check_run_path("${program}" "${forbidden}" found)
  list(LENGTH found got)
  if(NOT got EQUAL expected)
    list(APPEND faults "run path '${run_path}' (forbidden '${forbidden}'): ${got} faults, "
                       "expected ${expected}: ${found}")
  endif()
endforeach()

# bin folder | lib folder | run path expected
set(system_dirs /lib /usr/lib /usr/lib/x86_64-linux-gnu /usr/lib64)
set(cases
  "/usr/bin|/usr/lib/x86_64-linux-gnu|"
  "/usr/bin|/usr/lib|"
  "/usr/bin|/usr/lib64/|"
  "/usr/local/bin|/usr/local/lib|$ORIGIN/../lib"
  "/home/u/.local/bin|/home/u/.local/lib/x86_64-linux-gnu|$ORIGIN/../lib/x86_64-linux-gnu"
  "/opt/icv/bin|/opt/icv/lib64|$ORIGIN/../lib64"
  "/opt/icv|/opt/icv|$ORIGIN"
  "/opt/icv/bin|/srv/lib|$ORIGIN/../../../srv/lib")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 bindir)
  list(GET fields 1 libdir)
  list(LENGTH fields count)
  set(expected "")
  if(count GREATER 2)
    list(GET fields 2 expected)
  endif()
  icv_runpath(got "${bindir}" "${libdir}" "${system_dirs}")
  if(NOT got STREQUAL expected)
    list(APPEND faults "icv in ${bindir}, libraries in ${libdir}: run path '${got}', "
                       "expected '${expected}'")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "faults:\n  ${text}")
endif()
