// Every test of a binary gets a cache folder of its own ($XDG_CACHE_HOME): revocation data
// held on disk never passes from one test to another, nor into the user's own cache.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support/process.h"

namespace eplist::testing {

class FreshCacheFolderPerTest : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    folder_.emplace();
    setenv("XDG_CACHE_HOME", folder_->path().c_str(), 1);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    unsetenv("XDG_CACHE_HOME");
    folder_.reset();
  }

 private:
  std::optional<TempDir> folder_;
};

// Registers the listener once; call it while the test binary starts:
//   [[maybe_unused]] const bool kOwnCacheFolders = eplist::testing::GiveEveryTestItsOwnCacheFolder();
inline bool GiveEveryTestItsOwnCacheFolder() {
  static const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshCacheFolderPerTest);
    return true;
  }();
  return registered;
}

}  // namespace eplist::testing
