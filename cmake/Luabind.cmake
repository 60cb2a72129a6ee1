# luabind from its Debian source package (third_party/luabind, brought by scripts/setup.sh),
# compiled as a static library against LuaJIT.
set(DM_LUABIND_DIR "${CMAKE_SOURCE_DIR}/third_party/luabind" CACHE PATH "luabind source folder")
if(NOT EXISTS "${DM_LUABIND_DIR}/src/class.cpp")
  message(FATAL_ERROR "luabind source not found in ${DM_LUABIND_DIR}: run scripts/setup.sh")
endif()
file(GLOB DM_LUABIND_SOURCES "${DM_LUABIND_DIR}/src/*.cpp")
set(DM_LUABIND_GENERATED "${CMAKE_BINARY_DIR}/luabind-include")
configure_file("${DM_LUABIND_DIR}/build_information.hpp.cmake_in"
               "${DM_LUABIND_GENERATED}/luabind/build_information.hpp")
add_library(luabind STATIC ${DM_LUABIND_SOURCES})
target_include_directories(luabind SYSTEM PUBLIC "${DM_LUABIND_DIR}" "${DM_LUABIND_GENERATED}")
target_compile_definitions(luabind PUBLIC LUABIND_USE_CXX11 BOOST_BIND_GLOBAL_PLACEHOLDERS)
target_link_libraries(luabind PUBLIC dm::lua Boost::headers)
target_compile_options(luabind PRIVATE -w)
if(DM_SANITIZE)
  # luabind's own object layout trips the alignment check; that check only is off for it.
  target_compile_options(luabind PRIVATE -fno-sanitize=alignment)
endif()
add_library(dm::luabind ALIAS luabind)
