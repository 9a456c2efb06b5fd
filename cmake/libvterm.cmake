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
