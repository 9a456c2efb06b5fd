# libvterm 0.3.3 built from its source package with our patches
# (patches/libvterm). scripts/fetch-libvterm.sh fetches, checks and unpacks
# it into third_party/libvterm; it returns at once when the tree is current.
set(TARVIK_VTERM_DIR ${CMAKE_SOURCE_DIR}/third_party/libvterm)
file(GLOB TARVIK_VTERM_PATCHES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/patches/libvterm/*.patch)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${TARVIK_VTERM_PATCHES} ${CMAKE_SOURCE_DIR}/scripts/fetch-libvterm.sh)
execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch-libvterm.sh
  RESULT_VARIABLE tarvik_vterm_rc)
if(NOT tarvik_vterm_rc EQUAL 0 OR NOT EXISTS ${TARVIK_VTERM_DIR}/.tarvik-stamp)
  message(FATAL_ERROR "libvterm source is missing: scripts/fetch-libvterm.sh failed")
endif()

file(GLOB TARVIK_VTERM_SOURCES ${TARVIK_VTERM_DIR}/src/*.c)
add_library(vterm_patched STATIC ${TARVIK_VTERM_SOURCES})
set_target_properties(vterm_patched PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
  C_EXTENSIONS OFF POSITION_INDEPENDENT_CODE ON)
target_include_directories(vterm_patched
  PUBLIC ${TARVIK_VTERM_DIR}/include
  PRIVATE ${TARVIK_VTERM_DIR}/src)
# Not our code: its own warnings are not ours to fail on.
target_compile_options(vterm_patched PRIVATE -w)

# The same library without the patches that only make it faster (0010 the
# row-rotating scroll, 0013 the ASCII shortcut of the Unicode tables, 0014
# ASCII runs in one call), its
# symbols renamed to ref_*, for the differential tests of the screen
# (tests/test_vterm_screen_rows.cpp, tests/test_terminal_screen.cpp): both are
# fed the same streams and must agree on every cell.
if(TARVIK_BUILD_TESTS OR TARVIK_FUZZ)
  set(TARVIK_VTERM_REF_DIR ${CMAKE_BINARY_DIR}/vterm_reference)
  execute_process(COMMAND ${CMAKE_COMMAND} -E rm -rf ${TARVIK_VTERM_REF_DIR})
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_directory ${TARVIK_VTERM_DIR} ${TARVIK_VTERM_REF_DIR})
  # Newest first.
  foreach(tarvik_speed_patch 0014-state-ascii-runs-in-one-call 0013-unicode-ascii-answers-at-once
                             0010-screen-scroll-rotates-rows)
    execute_process(COMMAND patch -s -R -p1 -d ${TARVIK_VTERM_REF_DIR}
      -i ${CMAKE_SOURCE_DIR}/patches/libvterm/${tarvik_speed_patch}.patch
      RESULT_VARIABLE tarvik_ref_rc)
    if(NOT tarvik_ref_rc EQUAL 0)
      message(FATAL_ERROR "the reference libvterm could not be made (${tarvik_speed_patch} does not reverse)")
    endif()
  endforeach()
  file(GLOB TARVIK_VTERM_REF_SOURCES ${TARVIK_VTERM_REF_DIR}/src/*.c)
  add_library(vterm_reference_raw STATIC EXCLUDE_FROM_ALL ${TARVIK_VTERM_REF_SOURCES})
  set_target_properties(vterm_reference_raw PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_include_directories(vterm_reference_raw PRIVATE ${TARVIK_VTERM_REF_DIR}/include ${TARVIK_VTERM_REF_DIR}/src)
  target_compile_options(vterm_reference_raw PRIVATE -w)
  set(tarvik_ref_lib ${CMAKE_BINARY_DIR}/libvterm_reference.a)
  add_custom_command(OUTPUT ${tarvik_ref_lib}
    COMMAND sh -c "nm -g --defined-only '$<TARGET_FILE:vterm_reference_raw>' | awk 'NF==3 {print $3\" ref_\"$3}' | sort -u > '${tarvik_ref_lib}.syms'"
    COMMAND objcopy --redefine-syms=${tarvik_ref_lib}.syms $<TARGET_FILE:vterm_reference_raw> ${tarvik_ref_lib}
    DEPENDS vterm_reference_raw VERBATIM)
  add_custom_target(vterm_reference_renamed DEPENDS ${tarvik_ref_lib})
  add_library(vterm_reference INTERFACE)
  add_dependencies(vterm_reference vterm_reference_renamed)
  target_link_libraries(vterm_reference INTERFACE ${tarvik_ref_lib})
endif()
