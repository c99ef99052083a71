# The library graph runs one way, down the folder order of QUOR_FOLDERS, and
# only platform/ sees the operating system's headers.
#
# quor_check_layers(): at configure time, after every folder is added. A link
# from a library of our folders may go to a library of a lower layer, or to
# one of the same layer defined earlier; anything else (an upward link, a
# cycle, a product library linking a test library) stops the configure.
#
# quor_check_os_headers(root folders...): fails on an OS header included
# outside platform/. Run at configure time, and as a test (cmake -P this file
# with QUOR_CHECK_ROOT and QUOR_CHECK_FOLDERS), so an edit made after the last
# configure is caught too.

set(QUOR_OS_HEADER_REGEX
    "^[ \t]*#[ \t]*include[ \t]*<(sys/[^>]*|unistd\\.h|pthread\\.h|netinet/[^>]*|arpa/[^>]*|fcntl\\.h|poll\\.h)>")

function(quor_check_os_headers root)
  set(failures)
  foreach(folder IN LISTS ARGN)
    if(folder STREQUAL "platform" OR NOT IS_DIRECTORY ${root}/${folder})
      continue()
    endif()
    file(GLOB_RECURSE files ${root}/${folder}/*.h ${root}/${folder}/*.cpp ${root}/${folder}/*.c)
    foreach(f IN LISTS files)
      file(STRINGS ${f} hits REGEX "${QUOR_OS_HEADER_REGEX}")
      foreach(hit IN LISTS hits)
        file(RELATIVE_PATH rel ${root} ${f})
        string(STRIP "${hit}" hit)
        list(APPEND failures "  ${rel}: ${hit}")
      endforeach()
    endforeach()
  endforeach()
  if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "OS headers outside platform/ (put the call behind a platform/ interface):\n${text}")
  endif()
endfunction()

# Layer index of a folder path relative to the source root; -1 when the
# folder is not one of ours (tests/, bench/: above every layer).
function(quor_layer_index folder out)
  list(FIND QUOR_FOLDERS "${folder}" index)
  set(${out} ${index} PARENT_SCOPE)
endfunction()

function(quor_check_layers)
  # Every library of our folders, in layer order and, within a folder, in
  # the order it was defined.
  set(libs)
  foreach(folder IN LISTS QUOR_FOLDERS)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt)
      continue()
    endif()
    get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type MATCHES "LIBRARY$")
        get_target_property(layer ${t} QUOR_LAYER)
        if(NOT layer)
          set(layer ${folder})
        endif()
        quor_layer_index("${layer}" index)
        if(index LESS 0)
          message(FATAL_ERROR "library ${t}: layer '${layer}' is not one of QUOR_FOLDERS")
        endif()
        list(LENGTH libs order)
        set(QUOR_LAYER_OF_${t} ${index})
        set(QUOR_ORDER_OF_${t} ${order})
        set(QUOR_FOLDER_OF_${t} ${folder})
        list(APPEND libs ${t})
      endif()
    endforeach()
  endforeach()

  set(failures)
  foreach(t IN LISTS libs)
    get_target_property(direct ${t} LINK_LIBRARIES)
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    set(deps)
    foreach(d IN LISTS direct iface)
      # PRIVATE links of a static library show up as $<LINK_ONLY:name>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" d "${d}")
      if(d AND TARGET ${d} AND NOT d STREQUAL t)
        list(APPEND deps ${d})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES deps)
    foreach(d IN LISTS deps)
      if(DEFINED QUOR_LAYER_OF_${d})
        set(ok FALSE)
        if(QUOR_LAYER_OF_${d} LESS QUOR_LAYER_OF_${t})
          set(ok TRUE)
        elseif(QUOR_LAYER_OF_${d} EQUAL QUOR_LAYER_OF_${t} AND QUOR_ORDER_OF_${d} LESS QUOR_ORDER_OF_${t})
          set(ok TRUE)
        endif()
        if(NOT ok)
          list(GET QUOR_FOLDERS ${QUOR_LAYER_OF_${t}} from)
          list(GET QUOR_FOLDERS ${QUOR_LAYER_OF_${d}} to)
          list(APPEND failures "  ${t} (${from}) -> ${d} (${to})")
        endif()
      elseif(d MATCHES "^quor_" AND NOT d STREQUAL "quor_settings")
        # One of ours from outside the product folders (a test helper).
        list(APPEND failures "  ${t} (${QUOR_FOLDER_OF_${t}}) -> ${d} (not a product library)")
      endif()
    endforeach()
  endforeach()
  if(failures)
    list(JOIN failures "\n" text)
    list(JOIN QUOR_FOLDERS ", " order)
    message(FATAL_ERROR "library links against the layer order (${order}):\n${text}")
  endif()
endfunction()

# Script mode: cmake -DQUOR_CHECK_ROOT=... -DQUOR_CHECK_FOLDERS=a;b -P QuorLayerCheck.cmake
if(CMAKE_SCRIPT_MODE_FILE AND QUOR_CHECK_ROOT)
  quor_check_os_headers(${QUOR_CHECK_ROOT} ${QUOR_CHECK_FOLDERS})
  message(STATUS "no OS header outside platform/")
endif()
