# llama.cpp, the runtime under the on-device engine (native/tarvik_llm.cpp).
# scripts/build-llama.sh fetches it from the npm registry (checked against
# its integrity and commit) and builds it once into a prefix outside the
# clone; configuring needs its static libraries, the tests also need
# llama-server, built by the `llama_tools` target the first time a test
# target is built.
option(TARVIK_ON_DEVICE_AI "Build the on-device inference library (llama.cpp)" ON)
set(TARVIK_LLAMA_PREFIX "" CACHE PATH "A prefix made by scripts/build-llama.sh (empty: build or reuse the cached one)")

if(TARVIK_ON_DEVICE_AI)
  if(NOT TARVIK_LLAMA_PREFIX)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/scripts/build-llama.sh ${CMAKE_SOURCE_DIR}/scripts/fetch-llama.sh)
    execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-llama.sh lib
      OUTPUT_VARIABLE tarvik_llama_out RESULT_VARIABLE tarvik_llama_rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT tarvik_llama_rc EQUAL 0)
      message(FATAL_ERROR "llama.cpp could not be built: scripts/build-llama.sh failed")
    endif()
    string(REGEX REPLACE ".*\n" "" tarvik_llama_prefix "${tarvik_llama_out}")
  else()
    set(tarvik_llama_prefix ${TARVIK_LLAMA_PREFIX})
  endif()
  set(TARVIK_LLAMA_DIR ${tarvik_llama_prefix} CACHE INTERNAL "")
  message(STATUS "llama.cpp: ${TARVIK_LLAMA_DIR}")

  find_package(Threads REQUIRED)
  add_library(tarvik_llama INTERFACE)
  target_include_directories(tarvik_llama SYSTEM INTERFACE ${TARVIK_LLAMA_DIR}/include)
  # Static archives in link order: llama needs ggml, the CPU backend and the base.
  target_link_libraries(tarvik_llama INTERFACE
    ${TARVIK_LLAMA_DIR}/lib/libllama.a ${TARVIK_LLAMA_DIR}/lib/libggml.a
    ${TARVIK_LLAMA_DIR}/lib/libggml-cpu.a ${TARVIK_LLAMA_DIR}/lib/libggml-base.a
    Threads::Threads ${CMAKE_DL_LIBS} m)

  # Written by native/: the tiny models of the tests.
  set(TARVIK_TEST_MODELS ${CMAKE_BINARY_DIR}/models)

  # llama-server and llama-bench, for the tests and the benchmark.
  set(TARVIK_LLAMA_SERVER ${TARVIK_LLAMA_DIR}/bin/llama-server)
  set(TARVIK_LLAMA_BENCH ${TARVIK_LLAMA_DIR}/bin/llama-bench)
  add_custom_command(OUTPUT ${TARVIK_LLAMA_DIR}/.all-done
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-llama.sh all
    COMMENT "Building llama-server and llama-bench (first time only)" USES_TERMINAL VERBATIM)
  add_custom_target(llama_tools DEPENDS ${TARVIK_LLAMA_DIR}/.all-done)
endif()
