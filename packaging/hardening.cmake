# The hardening of a Debian package's binaries, in one place: the top build
# includes it, and scripts/build_llama_server.sh hands it to the llama.cpp
# build (CMAKE_PROJECT_INCLUDE), so the application and the server it ships
# get the same flags.
#
# The list is what Debian 12's dpkg-buildflags gives with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all, plus stack-clash and control-flow
# protection, and the source and build folders mapped to "." so that the
# binaries name no folder of the build machine. Each flag is added only
#  - in an optimised build that is not a sanitizer build (FORTIFY needs
#    optimisation): build type Release, RelWithDebInfo or MinSizeRel, or
#    None with an -O level in the flags, as Debian's debhelper builds;
#  - when the build's own flags do not already decide it (CFLAGS, CXXFLAGS,
#    LDFLAGS, and CPPFLAGS, which CMake itself ignores, as the environment
#    gave them at the first configure): those are kept as given, never
#    redefined or repeated;
#  - when the compiler and target take it (checked: -fcf-protection exists
#    only where the target has CET, and GCC refuses it elsewhere).
# Sets DOVOZ_HARDENED when the build is hardened.

include_guard(GLOBAL)
include(CheckCompilerFlag)
include(CheckLinkerFlag)
include(CheckSourceCompiles)

# CMake reads CFLAGS, CXXFLAGS and LDFLAGS into its cache by itself;
# CPPFLAGS it leaves out, so it is kept here the same way.
set(DOVOZ_CPPFLAGS "$ENV{CPPFLAGS}" CACHE STRING
  "Preprocessor flags for C and C++ (initialised from CPPFLAGS at the first configure)")

get_property(_dovoz_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
list(FILTER _dovoz_languages INCLUDE REGEX "^(C|CXX)$")
string(TOUPPER "${CMAKE_BUILD_TYPE}" _dovoz_build_type)

# The flags a language's compilations get from the build's own settings.
function(_dovoz_given_flags language out)
  set(${out} " ${CMAKE_${language}_FLAGS} ${CMAKE_${language}_FLAGS_${_dovoz_build_type}} " PARENT_SCOPE)
endfunction()

# CPPFLAGS words go to C and C++, except those the language's own flags
# already hold (debhelper appends CPPFLAGS to CFLAGS and CXXFLAGS itself) or
# whose macro they already define: their value is the one kept.
separate_arguments(_dovoz_cppflags UNIX_COMMAND "${DOVOZ_CPPFLAGS}")
foreach(language IN LISTS _dovoz_languages)
  _dovoz_given_flags(${language} given)
  foreach(word IN LISTS _dovoz_cppflags)
    string(FIND "${given}" " ${word} " at)
    if(NOT at EQUAL -1)
      continue()
    endif()
    if(word MATCHES "^-[DU]([A-Za-z_][A-Za-z0-9_]*)")
      if(given MATCHES " -[DU] ?${CMAKE_MATCH_1}[= ]")
        continue()
      endif()
    endif()
    add_compile_options("$<$<COMPILE_LANGUAGE:${language}>:${word}>")
  endforeach()
endforeach()

set(DOVOZ_HARDENED OFF)
if(NOT DOVOZ_SANITIZE)
  foreach(language IN LISTS _dovoz_languages)
    _dovoz_given_flags(${language} given)
    string(APPEND given "${DOVOZ_CPPFLAGS} ")
    # The last -O option decides.
    string(REGEX MATCHALL " -O[^ ]*" levels "${given}")
    list(POP_BACK levels level)
    if(_dovoz_build_type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$"
        OR (_dovoz_build_type MATCHES "^(NONE|)$" AND level AND NOT level STREQUAL " -O0"))
      set(DOVOZ_HARDENED ON)
    endif()
  endforeach()
endif()

set(_dovoz_hardening_added "")
set(_dovoz_hardening_given "")
set(_dovoz_hardening_unsupported "")

# One compile flag for one language, where the compiler takes it.
macro(_dovoz_add_compile_flag language flag)
  string(MAKE_C_IDENTIFIER "DOVOZ_${language}_TAKES${flag}" check)
  set(CMAKE_REQUIRED_FLAGS -Wformat)
  check_compiler_flag(${language} "${flag}" ${check})
  if(${check})
    add_compile_options("$<$<COMPILE_LANGUAGE:${language}>:${flag}>")
    list(APPEND _dovoz_hardening_added "${language}:${flag}")
  else()
    list(APPEND _dovoz_hardening_unsupported "${language}:${flag}")
  endif()
endmacro()

# What a function below added, kept or could not add, handed to its caller.
macro(_dovoz_hardening_lists_up)
  foreach(kept added given unsupported)
    set(_dovoz_hardening_${kept} "${_dovoz_hardening_${kept}}" PARENT_SCOPE)
  endforeach()
endmacro()

# One compile flag: skipped where GIVEN_PATTERN matches the build's own
# flags, or where the compiler refuses it.
function(dovoz_harden_compile flag given_pattern)
  foreach(language IN LISTS _dovoz_languages)
    _dovoz_given_flags(${language} given)
    string(APPEND given "${DOVOZ_CPPFLAGS} ")
    if(given MATCHES "${given_pattern}")
      list(APPEND _dovoz_hardening_given "${language}:${flag}")
      continue()
    endif()
    _dovoz_add_compile_flag(${language} "${flag}")
  endforeach()
  _dovoz_hardening_lists_up()
endfunction()

# A folder mapped to "." in the file names the binaries record (__FILE__,
# debug information), unless the build's flags map that folder already.
function(dovoz_harden_prefix_map folder)
  set(flag "-ffile-prefix-map=${folder}=.")
  foreach(language IN LISTS _dovoz_languages)
    _dovoz_given_flags(${language} given)
    string(FIND "${given}" "-prefix-map=${folder}=" mapped)
    if(NOT mapped EQUAL -1)
      list(APPEND _dovoz_hardening_given "${language}:${flag}")
      continue()
    endif()
    _dovoz_add_compile_flag(${language} "${flag}")
  endforeach()
  _dovoz_hardening_lists_up()
endfunction()

# _FORTIFY_SOURCE=2, unless the build's flags set or unset it, or the
# compiler defines it by itself (some do when optimising).
function(dovoz_harden_fortify)
  foreach(language IN LISTS _dovoz_languages)
    _dovoz_given_flags(${language} given)
    string(APPEND given "${DOVOZ_CPPFLAGS} ")
    if(given MATCHES " -[DU] ?_FORTIFY_SOURCE[= ]")
      list(APPEND _dovoz_hardening_given "${language}:-D_FORTIFY_SOURCE")
      continue()
    endif()
    set(CMAKE_REQUIRED_FLAGS "-O2")
    set(CMAKE_REQUIRED_QUIET ON)
    check_source_compiles(${language} "
#ifdef _FORTIFY_SOURCE
#error the compiler defines _FORTIFY_SOURCE
#endif
int main(void) { return 0; }" DOVOZ_${language}_LEAVES_FORTIFY_UNDEFINED)
    if(DOVOZ_${language}_LEAVES_FORTIFY_UNDEFINED)
      add_compile_definitions("$<$<COMPILE_LANGUAGE:${language}>:_FORTIFY_SOURCE=2>")
      list(APPEND _dovoz_hardening_added "${language}:-D_FORTIFY_SOURCE=2")
    else()
      list(APPEND _dovoz_hardening_given "${language}:-D_FORTIFY_SOURCE (the compiler's)")
    endif()
  endforeach()
  _dovoz_hardening_lists_up()
endfunction()

# One linker option, as LINKER:a,b, for executables and shared libraries.
function(dovoz_harden_link option given_pattern)
  set(given " ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${_dovoz_build_type}} ${CMAKE_SHARED_LINKER_FLAGS} ")
  list(GET _dovoz_languages 0 language)
  string(MAKE_C_IDENTIFIER "DOVOZ_LINKER_TAKES_${option}" check)
  if(given MATCHES "${given_pattern}")
    list(APPEND _dovoz_hardening_given "${option}")
  else()
    check_linker_flag(${language} "${option}" ${check})
    if(${check})
      add_link_options("${option}")
      list(APPEND _dovoz_hardening_added "${option}")
    else()
      list(APPEND _dovoz_hardening_unsupported "${option}")
    endif()
  endif()
  _dovoz_hardening_lists_up()
endfunction()

if(DOVOZ_HARDENED AND _dovoz_languages)
  # The list.
  dovoz_harden_fortify()
  dovoz_harden_compile(-fstack-protector-strong " -f(no-)?stack-protector")
  dovoz_harden_compile(-fstack-clash-protection " -f(no-)?stack-clash-protection")
  dovoz_harden_compile(-fcf-protection " -f(no-)?cf-protection")
  dovoz_harden_compile(-Wformat " -W(no-)?format[= ]")
  dovoz_harden_compile(-Werror=format-security " -W(no-)?(error=)?format-security ")
  dovoz_harden_compile(-Wdate-time " -W(no-)?(error=)?date-time ")
  dovoz_harden_prefix_map("${CMAKE_SOURCE_DIR}")
  dovoz_harden_prefix_map("${CMAKE_BINARY_DIR}")
  dovoz_harden_link(LINKER:-z,relro " -Wl,(.*,)?-z,relro")
  dovoz_harden_link(LINKER:-z,now " -Wl,(.*,)?-z,now")
  # PIE: position-independent code, linked as such.
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES ${_dovoz_languages})

  foreach(kept added given unsupported)
    string(REPLACE ";" " " _dovoz_hardening_${kept} "${_dovoz_hardening_${kept}}")
  endforeach()
  message(STATUS "Hardening: added ${_dovoz_hardening_added}")
  if(_dovoz_hardening_given)
    message(STATUS "Hardening: kept as the build's flags give it: ${_dovoz_hardening_given}")
  endif()
  if(_dovoz_hardening_unsupported)
    message(STATUS "Hardening: not supported by this compiler or target: ${_dovoz_hardening_unsupported}")
  endif()
endif()
