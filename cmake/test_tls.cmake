# The test build trusts one certificate authority of its own, made here in the
# build folder, so the stand-in servers can speak TLS on 127.0.0.1 ("localhost")
# while every other build trusts only the system's authorities.
set(TALVORO_TEST_CA_FILE "")
set(TALVORO_TEST_SERVER_CERT_FILE "")
if(TALVORO_DEV_BUILD AND TALVORO_BUILD_TESTS)
  set(_tls ${CMAKE_BINARY_DIR}/test-tls)
  if(NOT EXISTS ${_tls}/server.pem)
    find_program(OPENSSL_BIN openssl REQUIRED)
    file(MAKE_DIRECTORY ${_tls})
    file(WRITE ${_tls}/server.ext
      "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
      "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n")
    foreach(cmd IN ITEMS
        "req;-x509;-newkey;ec;-pkeyopt;ec_paramgen_curve:prime256v1;-nodes;-days;3650;-subj;/CN=talvoro test CA;-keyout;ca-key.pem;-out;ca.pem"
        "req;-newkey;ec;-pkeyopt;ec_paramgen_curve:prime256v1;-nodes;-subj;/CN=localhost;-keyout;server-key.pem;-out;server.csr"
        "x509;-req;-in;server.csr;-CA;ca.pem;-CAkey;ca-key.pem;-CAcreateserial;-days;3650;-extfile;server.ext;-out;server.pem")
      execute_process(COMMAND ${OPENSSL_BIN} ${cmd} WORKING_DIRECTORY ${_tls}
        OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "openssl could not make the test certificates in ${_tls}")
      endif()
    endforeach()
    message(STATUS "Test TLS: authority and localhost certificate made in ${_tls}")
  endif()
  set(TALVORO_TEST_CA_FILE ${_tls}/ca.pem)
  set(TALVORO_TEST_SERVER_CERT_FILE ${_tls}/server.pem)
  # For the stand-in servers: certificate and key of "localhost".
  set(TALVORO_TEST_TLS_CERT ${_tls}/server.pem CACHE INTERNAL "")
  set(TALVORO_TEST_TLS_KEY ${_tls}/server-key.pem CACHE INTERNAL "")
endif()
