# Every outside library, as an imported target. All come from Debian's packages (scripts/setup.sh).
find_package(PkgConfig REQUIRED)

pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)
add_library(dm::lua ALIAS PkgConfig::LUAJIT)

find_package(Protobuf 3.21 REQUIRED)

pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
# Debian builds TinyXML in STL mode; its users must agree.
set_property(TARGET PkgConfig::TINYXML APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS TIXML_USE_STL)
add_library(dm::tinyxml ALIAS PkgConfig::TINYXML)

find_package(pugixml REQUIRED)
find_package(nlohmann_json 3.11.2 REQUIRED)
find_package(Boost 1.74 REQUIRED)
pkg_check_modules(VORBIS REQUIRED IMPORTED_TARGET ogg vorbis vorbisfile)
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc)
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
find_package(CURL REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(glslang REQUIRED CONFIG)
find_package(Vulkan REQUIRED)
find_package(Freetype REQUIRED)
find_package(Threads REQUIRED)
# The window layer: Xlib, RandR (monitors and modes), XInput 2 (raw mouse movement), Xext (DPMS); XTest
# lets the window tests type and click through the X server.
find_package(X11 REQUIRED)
foreach(component Xrandr Xi Xext Xtst)
  if(NOT TARGET X11::${component})
    message(FATAL_ERROR "X11 component ${component} is missing (scripts/setup.sh installs it)")
  endif()
endforeach()
find_package(GTest REQUIRED)
if(DM_BENCH)
  find_package(benchmark REQUIRED)
endif()

set(DM_DEJAVU_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" CACHE FILEPATH "Font our font generator renders")
