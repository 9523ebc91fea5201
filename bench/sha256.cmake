# The application's SHA-256 against libcrypto's (and nettle's and Qt's beside it).
lk_add_bench(sha256_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sha256_bench.cpp
  DEPS lk_core_utils lk_test_support OpenSSL::Crypto PkgConfig::NETTLE)
