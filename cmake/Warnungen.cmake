# Warnings for all our code, sanitizers when asked for.
add_compile_options(-Wall -Wextra -Wpedantic)
if(TAVIK_WERROR)
  add_compile_options(-Werror)
endif()
if(TAVIK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TAVIK_FUZZ)
  # The code under test needs the fuzzer's coverage instrumentation too, not only the harness.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
