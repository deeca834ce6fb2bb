// The TLS tests' trust: the test root, made at start and named by SSL_CERT_FILE before any
// fetch builds the process-wide store.
#include <gtest/gtest.h>

#include <cstdlib>

#include "loopback.h"

namespace {

class TestRootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("SSL_CERT_FILE", eplist::http::testing::TestPki::Get().root.c_str(), 1);
    unsetenv("SSL_CERT_DIR");
  }
};

[[maybe_unused]] ::testing::Environment* const kTestRoot =
    ::testing::AddGlobalTestEnvironment(new TestRootEnvironment);

}  // namespace
