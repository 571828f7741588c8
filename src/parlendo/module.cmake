# parlendo reads saved messages (.eml) with GMime 3 (Debian libgmime-3.0-dev); the charset
# conversions use the C library's iconv.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
target_link_libraries(parlendo_core PUBLIC PkgConfig::GMIME)
# parlendo serve answers HTTP with libmicrohttpd (Debian libmicrohttpd-dev).
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
target_link_libraries(parlendo_core PUBLIC PkgConfig::MICROHTTPD)
