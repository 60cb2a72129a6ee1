# AddressSanitizer + UndefinedBehaviorSanitizer for every target. The vptr check is off: Debian's
# glslang is built without RTTI, so code that uses its classes has no type information to check against.
if(DM_SANITIZE)
  set(DM_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined -fsanitize-recover=alignment)
  add_compile_options(${DM_SANITIZE_FLAGS})
  # GCC's flow analysis sees through the sanitizer's instrumentation poorly and reports uninitialised uses
  # inside boost's spirit headers that the normal build does not; those false reports are off here.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=address,undefined)
  # Every other report stops the program; only the suppressed alignment reports of luabind go on.
  set(DM_SANITIZER_ENV
      "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=${CMAKE_SOURCE_DIR}/cmake/ubsan.supp"
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1"
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp")
else()
  set(DM_SANITIZER_ENV "")
endif()

# Fuzz builds instrument every library for coverage; the fuzz programs themselves link libFuzzer.
if(DM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
