# AddressSanitizer + UndefinedBehaviorSanitizer for every target. GCC's "undefined" group leaves out
# float-to-integer overflow, so that check is named on its own.
if(DM_SANITIZE)
  set(DM_SANITIZE_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined,float-cast-overflow -fsanitize-recover=alignment)
  add_compile_options(${DM_SANITIZE_FLAGS})
  # GCC's flow analysis sees through the sanitizer's instrumentation poorly and reports uninitialised uses
  # inside boost's spirit headers that the normal build does not; those false reports are off here.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  # Every other report stops the program; only the suppressed alignment reports of luabind go on.
  set(DM_SANITIZER_ENV
      "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=${CMAKE_SOURCE_DIR}/cmake/ubsan.supp"
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1"
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp")
else()
  set(DM_SANITIZER_ENV "")
endif()

# Debian's glslang is built without RTTI, so the dynamic-type check has no type information for its classes
# and cannot even link against them. Once every folder is read, the sources that include glslang's headers
# (and only those) are compiled without that one check.
function(dm_sanitize_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    dm_sanitize_collect_targets("${sub}" sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(dm_sanitize_without_vptr_for_glslang)
  dm_sanitize_collect_targets("${CMAKE_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      if(NOT IS_ABSOLUTE "${source}")
        set(source "${source_dir}/${source}")
      endif()
      if(NOT EXISTS "${source}")
        continue()
      endif()
      file(STRINGS "${source}" glslang_includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]glslang/")
      if(glslang_includes)
        set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
                                    PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
      endif()
    endforeach()
  endforeach()
endfunction()

if(DM_SANITIZE)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL dm_sanitize_without_vptr_for_glslang)
endif()

# Fuzz builds instrument every library for coverage; the fuzz programs themselves link libFuzzer.
if(DM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
