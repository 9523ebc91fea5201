# The account card (model, cache and store), the device registry, revocations and
# tombstones, the NAS identity hydration, and the account services the connection
# manager and the data plane are given.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
lk_add_library(lk_core_account
  SOURCES
    ${_dir}/card_profile.cpp ${_dir}/card_profile.h
    ${_dir}/account_card.cpp ${_dir}/account_card.h
    ${_dir}/account_card_cache.cpp ${_dir}/account_card_cache.h
    ${_dir}/account_card_store.cpp ${_dir}/account_card_store.h
    ${_dir}/device_registry.cpp ${_dir}/device_registry.h
    ${_dir}/revocation_store.cpp ${_dir}/revocation_store.h
    ${_dir}/tombstones.cpp ${_dir}/tombstones.h
    ${_dir}/nas_identity_hydration.cpp ${_dir}/nas_identity_hydration.h
    ${_dir}/card_account_services.cpp ${_dir}/card_account_services.h
    ${_dir}/account_wipe_targets.cpp ${_dir}/account_wipe_targets.h
    ${_dir}/account_card_notifier.cpp ${_dir}/account_card_notifier.h
  DEPS lk_core_nas_plane lk_core_cloud lk_core_storage lk_core_network_connection lk_core_network_route_state
       lk_core_api_tokens lk_core_api_errors lk_core_identity_guard
       lk_core_bugreport lk_core_http lk_core_utils)

lk_add_test(lk_core_account_test
  SOURCES
    ${_dir}/account_card_test.cpp
    ${_dir}/account_card_store_test.cpp
    ${_dir}/device_registry_test.cpp
    ${_dir}/revocation_store_test.cpp
    ${_dir}/nas_identity_hydration_test.cpp
    ${_dir}/account_wipe_targets_test.cpp
    ${_dir}/account_card_notifier_test.cpp
    ${_dir}/card_account_services_test.cpp
  DEPS lk_core_account lk_core_storage lk_fakes
  LABELS integration)
unset(_dir)
