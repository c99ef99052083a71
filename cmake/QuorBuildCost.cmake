# What a build spends besides compiling our code: debug info and linking.
# Most of a CI build's CPU and disk went into full debug info (-g) of some two
# hundred test executables and into GNU ld linking each of them; neither
# changes what the code does. Optimisation and NDEBUG stay as the build type
# sets them.

# QUOR_DEBUG_INFO=line keeps line tables (-g1), enough for sanitizer and crash
# backtraces to name file and line; none drops debug info.
if(QUOR_DEBUG_INFO STREQUAL "line" OR QUOR_DEBUG_INFO STREQUAL "none")
  if(QUOR_DEBUG_INFO STREQUAL "line")
    set(quor_g "-g1")
  else()
    set(quor_g "")
  endif()
  foreach(lang C CXX)
    foreach(config DEBUG RELWITHDEBINFO)
      string(REGEX REPLACE "(^| )-g[0-9]?( |$)" "\\1${quor_g}\\2" flags "${CMAKE_${lang}_FLAGS_${config}}")
      set(CMAKE_${lang}_FLAGS_${config} "${flags}")
    endforeach()
  endforeach()
elseif(NOT QUOR_DEBUG_INFO STREQUAL "")
  message(FATAL_ERROR "QUOR_DEBUG_INFO must be empty, line or none")
endif()

# mold (or lld) links a test executable in a fraction of GNU ld's time. Both
# compilers take -fuse-ld=; the check links a real program so a linker the
# compiler cannot drive is not chosen.
if(QUOR_FAST_LINKER)
  include(CheckCXXSourceCompiles)
  foreach(linker mold lld)
    find_program(QUOR_LD_${linker} ld.${linker})
    if(QUOR_LD_${linker})
      set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=${linker})
      check_cxx_source_compiles("int main() { return 0; }" QUOR_LINKS_WITH_${linker})
      unset(CMAKE_REQUIRED_LINK_OPTIONS)
      if(QUOR_LINKS_WITH_${linker})
        add_link_options(-fuse-ld=${linker})
        message(STATUS "Linking with ${linker}")
        break()
      endif()
    endif()
  endforeach()
endif()
