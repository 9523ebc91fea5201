# The encryption formats: the sealed stream against OpenSSL's own AES-256-GCM speed,
# the key derivation against Debian's argon2 command, and the sealer's memory.
lk_add_bench(e2ee_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2ee_bench.cpp
  DEPS lk_feature_e2ee lk_test_support OpenSSL::Crypto OWN_MAIN)
