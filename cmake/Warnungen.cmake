# Warnings for all our code, sanitizers when asked for.
add_compile_options(-Wall -Wextra -Wpedantic)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports -Wrestrict for short string literals assigned to std::string once inlining is
  # deep enough (-O3); the report is about libstdc++'s own memcpy and fixed in GCC 13.
  add_compile_options(-Wno-restrict)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12's stable_sort calls its own deprecated get_temporary_buffer; clang reports that
  # at our call sites.
  add_compile_options(-Wno-deprecated-declarations)
endif()
if(TAVIK_WERROR)
  add_compile_options(-Werror)
endif()
if(TAVIK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TAVIK_TSAN)
  if(TAVIK_SANITIZE)
    message(FATAL_ERROR "TAVIK_TSAN and TAVIK_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(TAVIK_FUZZ)
  # The code under test needs the fuzzer's coverage instrumentation too, not only the harness.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
