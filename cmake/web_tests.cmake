# The web build's tests (`ctest --preset web`): the native suite's black-box tables against the
# node-run tool, the node-run tool's flushes (and its failing ones), the page's modules under node,
# and the browser tests of
# tests/web in Debian's headless Chromium and Firefox. They run programs of the native build
# KV_NATIVE_BUILD, which the fixture NativeSuite configures (default preset) when it is missing and
# brings up to date.
set(KV_NATIVE_BUILD ${PROJECT_SOURCE_DIR}/build CACHE PATH "The native build whose suite runs against the node-run tool")
enable_testing()
set(kv_node_runs bash ${PROJECT_SOURCE_DIR}/tests/node_runs.sh)
add_test(NAME NativeSuite COMMAND ${kv_node_runs} native ${CMAKE_BINARY_DIR} ${KV_NATIVE_BUILD})
add_test(NAME NodeTables COMMAND ${kv_node_runs} tables ${CMAKE_BINARY_DIR} ${KV_NATIVE_BUILD})
add_test(NAME NodeFlushes COMMAND ${kv_node_runs} flushes ${CMAKE_BINARY_DIR} ${KV_NATIVE_BUILD})
add_test(NAME NodeFailingFlushes COMMAND ${kv_node_runs} failing-flushes ${CMAKE_BINARY_DIR} ${KV_NATIVE_BUILD})
add_test(NAME NpmPackages COMMAND ${kv_node_runs} npm ${CMAKE_BINARY_DIR} ${KV_NATIVE_BUILD})
# The page's modules that need no browser (the plan, the file kinds, the well-formedness check, the
# list of changes), under node from web/ with the packages the page's build installed there.
add_test(NAME PageModules COMMAND node ${PROJECT_SOURCE_DIR}/tests/web/page_modules_test.mjs)
# The browser tests, the same in each engine (KV_BROWSER picks it, see tests/web/harness.mjs).
set(kv_browser_tests)
foreach(engine chromium firefox)
  add_test(NAME BrowserTests_${engine}
           COMMAND node ${PROJECT_SOURCE_DIR}/tests/web/page_test.mjs ${CMAKE_BINARY_DIR}/page
                   ${KV_NATIVE_BUILD}/KVsavetool ${CMAKE_BINARY_DIR}/page-${engine}.png)
  add_test(NAME OfflineTests_${engine}
           COMMAND node ${PROJECT_SOURCE_DIR}/tests/web/offline_test.mjs ${CMAKE_BINARY_DIR}/page
                   ${KV_NATIVE_BUILD}/KVsavetool)
  set_tests_properties(BrowserTests_${engine} OfflineTests_${engine} PROPERTIES ENVIRONMENT KV_BROWSER=${engine})
  list(APPEND kv_browser_tests BrowserTests_${engine} OfflineTests_${engine})
endforeach()
# The tables run 8 tests at a time themselves.
set_tests_properties(NativeSuite PROPERTIES FIXTURES_SETUP NativeSuite PROCESSORS 8)
set_tests_properties(NpmPackages PROPERTIES FIXTURES_SETUP NpmPackages)
set_tests_properties(NodeTables PROPERTIES FIXTURES_REQUIRED NativeSuite PROCESSORS 8)
# Each alone: they measure how the page keeps up while it works, which other tests would disturb.
set_tests_properties(${kv_browser_tests} PROPERTIES FIXTURES_REQUIRED "NativeSuite;NpmPackages" RUN_SERIAL TRUE)
