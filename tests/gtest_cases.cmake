# Writes the CTest entries of a GoogleTest program, one per case, each run
# through gtest_entry.py: the case's own result decides the entry, so a skip
# is told by exit status (SKIP_RETURN_CODE 77), never by a word in the output.
# CMake's gtest_discover_tests gives every entry a SKIP_REGULAR_EXPRESSION
# for "[  SKIPPED ]", under which a case that prints such a line and fails
# reads as skipped; hence this list of our own. Run after each link:
#
#   cmake -D PROGRAM=... -D OUTPUT=... -D PYTHON=... -D ENTRY=.../gtest_entry.py
#         -D WORKING_DIRECTORY=... [-D FILTER=...] [-D LIST_TIMEOUT=seconds]
#         [-D PROPERTIES=NAME;value;...] -P gtest_cases.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required PROGRAM OUTPUT PYTHON ENTRY WORKING_DIRECTORY)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "gtest_cases.cmake: ${required} is not given")
  endif()
endforeach()
if(NOT FILTER)
  set(FILTER "*")
endif()
if(NOT LIST_TIMEOUT)
  set(LIST_TIMEOUT 60)
endif()

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_filter=${FILTER}"
  WORKING_DIRECTORY "${WORKING_DIRECTORY}" TIMEOUT ${LIST_TIMEOUT}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} could not list its cases (${status}):\n${listing}${errors}")
endif()

function(bracket out value)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

bracket(quoted "${WORKING_DIRECTORY}")
set(properties "SKIP_RETURN_CODE 77 WORKING_DIRECTORY ${quoted}")
foreach(value IN LISTS PROPERTIES)
  bracket(quoted "${value}")
  string(APPEND properties " ${quoted}")
endforeach()
bracket(python "${PYTHON}")
bracket(entry "${ENTRY}")
bracket(program "${PROGRAM}")

# A suite line is "Suite." and a case line "  name", either followed by a
# "  # TypeParam = ..." or "  # GetParam() = ..." note, whose text may hold
# anything and is dropped first. Other lines (gtest_main's banner) are not ours.
string(REGEX REPLACE "  +#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)$" AND suite)
    set(name "${suite}.${CMAKE_MATCH_1}")
    bracket(quoted "${name}")
    bracket(filter "--gtest_filter=${name}")
    string(APPEND script "add_test(${quoted} ${python} ${entry} ${program} ${filter})\n"
      "set_tests_properties(${quoted} PROPERTIES ${properties})\n")
    # GoogleTest runs a DISABLED_ case only when asked; CTest lists it as disabled.
    if(name MATCHES "(^|[./])DISABLED_")
      string(APPEND script "set_tests_properties(${quoted} PROPERTIES DISABLED TRUE)\n")
    endif()
  endif()
endforeach()

file(WRITE "${OUTPUT}.new" "${script}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
