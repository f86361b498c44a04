# Third-party libraries, all from Debian packages (scripts/bootstrap installs them).
# Imported targets keep their include folders as system includes, so their
# warnings never fail our build.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# QR codes: libqrencode draws them, ZXing reads them (app/ui/qr).
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
find_package(ZXing 1.4 REQUIRED CONFIG)
# GIO's D-Bus, for the desktop's polkit authority (libsecret-1-dev brings it).
pkg_check_modules(GIO REQUIRED gio-2.0)
if(QM_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QM_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
