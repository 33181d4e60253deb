find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# Boost 1.81 from Debian (libboost1.81-dev); Asio, Beast, URL and UUID are header-only,
# JSON and URL come as Debian's compiled libraries.
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS json url)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)

add_library(tolvane_boost INTERFACE)
target_link_libraries(tolvane_boost INTERFACE Boost::headers Boost::json Boost::url Threads::Threads)
target_compile_definitions(tolvane_boost INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_CONCEPTS)

# Workbook reading: libzip (zip packages read from memory), FreeXL (.xls) and pugixml
# (the XML parts).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)
find_package(pugixml REQUIRED CONFIG)
add_library(tolvane_workbook_libs INTERFACE)
target_link_libraries(tolvane_workbook_libs INTERFACE PkgConfig::LIBZIP PkgConfig::FREEXL pugixml::pugixml)

# Drawing: cairo for the user manual drawn at build time and for report chart images, and
# libpng for encoding those images with their alpha channel.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng16)

# The PDF reports' text: HarfBuzz shapes it (Arabic letters joined), FriBidi orders it
# (right-to-left runs drawn as they read).
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(FRIBIDI REQUIRED IMPORTED_TARGET fribidi)
