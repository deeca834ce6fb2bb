// The on-disk store of revocation data: whole files only, in a folder of the user's alone,
// bounded, and silent when it cannot be used.
#include "certs/disk_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "certs/revocation_fetch.h"
#include "support/process.h"

namespace eplist::certs {
namespace {

namespace fs = std::filesystem;
using eplist::testing::ReadFile;
using eplist::testing::TempDir;
using eplist::testing::WriteFile;

// One hour ahead, far enough that no item counts as expired during a test.
const auto kHour = std::chrono::hours(1);
DiskStore::Clock::time_point InAnHour() { return DiskStore::Clock::now() + kHour; }

// Root ignores file modes; for the read-only cases this thread gives up that power for a while.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    // Nothing to do unless the effective user is root; for any other user the file modes already
    // apply.
    if (geteuid() != 0 || syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Only the effective set of the first capability word is reduced (all three capabilities are
    // below 32); the permitted set stays, so the destructor can raise them again.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) reduced[0].effective &= ~(1u << cap);
    // Set only when capset succeeded, so the destructor restores only what was changed.
    active_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutPermissionOverride() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }
  WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
  WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

 private:
  // Version 3 uses two data words; pid 0 means the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// Every entry of the folder, subfolders and links included; throws if the folder is missing.
std::vector<fs::path> Files(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

class DiskStoreTest : public ::testing::Test {
 protected:
  // Inside the fixture's own temporary folder, so each test starts with no store folder.
  std::string Folder() const { return dir_.path() + "/eplist"; }
  // The one file the store holds (after a single Save).
  fs::path OnlyFile() const {
    auto files = Files(Folder());
    // Throws rather than asserting, since gtest's ASSERT macros only work in functions returning
    // void; the exception still fails the test.
    if (files.size() != 1) throw std::runtime_error("expected one file in the store");
    return files[0];
  }

  TempDir dir_;
};

TEST_F(DiskStoreTest, KeepsEachKindByKeyInPrivateFiles) {
  const HeldKind kinds[] = {HeldKind::OcspAnswer, HeldKind::Crl, HeldKind::IssuerCertificate};
  {
    DiskStore store(Folder());
    for (HeldKind kind : kinds) {
      std::string data = "data of kind " + std::to_string(static_cast<int>(kind));
      data.push_back('\0');  // binary data, not text
      // One key for all three kinds: the store must keep the kinds apart.
      store.Save(kind, "http://127.0.0.1/key", data, InAnHour());
    }
    store.Save(HeldKind::Crl, "http://127.0.0.1/other", "first", InAnHour());
    // A second save under the same kind and key replaces the first.
    store.Save(HeldKind::Crl, "http://127.0.0.1/other", "replaced", InAnHour());
  }
  DiskStore store(Folder());  // as a later run sees it
  for (HeldKind kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    auto held = store.Load(kind, "http://127.0.0.1/key");
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(*held, std::string("data of kind ") + std::to_string(static_cast<int>(kind)) + '\0');
  }
  EXPECT_EQ(store.Load(HeldKind::Crl, "http://127.0.0.1/other"), "replaced");
  // A key never saved gives nothing.
  EXPECT_EQ(store.Load(HeldKind::Crl, "http://127.0.0.1/key2"), std::nullopt);

  EXPECT_EQ(fs::status(Folder()).permissions(), fs::perms::owner_all);
  // 4 = three kinds under one key plus one file for the other key, whose second save replaced its
  // first.
  ASSERT_EQ(Files(Folder()).size(), 4u) << "no temporary file is left";
  for (const fs::path& file : Files(Folder())) {
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write) << file;
  }
}

TEST_F(DiskStoreTest, DamagedOrForeignFilesAreIgnoredAndReplaced) {
  const std::string key = "0123-cert-id";
  // 3000 bytes, so cutting at 40 bytes or flipping a bit at byte 30 lands inside the file.
  const std::string data(3000, 'd');
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {{"truncated", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) - 1); }},
                        {"cut after the header", [](const fs::path& f) { fs::resize_file(f, 40); }},
                        {"longer", [](const fs::path& f) { WriteFile(f, ReadFile(f) + "x"); }},
                        {"empty", [](const fs::path& f) { WriteFile(f, ""); }},
                        {"garbled start",
                         [](const fs::path& f) {
                           std::string content = ReadFile(f);
                           content[0] ^= 0x20;
                           WriteFile(f, content);
                         }},
                        {"garbled lengths",
                         [](const fs::path& f) {
                           std::string content = ReadFile(f);
                           content[30] ^= 0x01;
                           WriteFile(f, content);
                         }},
                        {"foreign", [](const fs::path& f) { WriteFile(f, std::string(5000, '\x30')); }},
                        {"a link to a good file",
                         [](const fs::path& f) {
                           // The real content moves aside and the store's name becomes a link to
                           // it: even good data behind a link must not be loaded.
                           fs::rename(f, f.string() + ".elsewhere");
                           fs::create_symlink(f.string() + ".elsewhere", f);
                         }},
                        {"a folder", [](const fs::path& f) {
                           fs::remove(f);
                           fs::create_directory(f);
                         }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no folder, so links, folders or files from the previous case are gone.
    fs::remove_all(Folder());
    // The store is dropped at once; the load below comes from a new store reading the disk.
    DiskStore(Folder()).Save(HeldKind::OcspAnswer, key, data, InAnHour());
    const fs::path file = OnlyFile();
    c.damage(file);
    DiskStore store(Folder());
    EXPECT_EQ(store.Load(HeldKind::OcspAnswer, key), std::nullopt);
    store.Save(HeldKind::OcspAnswer, key, "fresh", InAnHour());
    if (fs::is_directory(file)) continue;  // nothing can replace a folder; it stays ignored
    EXPECT_EQ(DiskStore(Folder()).Load(HeldKind::OcspAnswer, key), "fresh");
    // The fresh save replaced the link with a real file rather than writing through it.
    EXPECT_FALSE(fs::is_symlink(file));
  }
}

// The time the stores of a test take for now; the test moves it.
DiskStore::Clock::time_point storeNow;
// Every store of the test is given this function, so moving storeNow moves their time together.
DiskStore::Clock::time_point StoreNow() { return storeNow; }

TEST_F(DiskStoreTest, ExpiredItemsAreNotServed) {
  storeNow = DiskStore::Clock::now();
  DiskStore store(Folder(), StoreNow);
  store.Save(HeldKind::Crl, "past", "data", storeNow - std::chrono::seconds(1));
  // An expiry equal to now is already past: the check below finds no file after this save and the
  // one before.
  store.Save(HeldKind::Crl, "now", "data", storeNow);
  EXPECT_FALSE(fs::exists(Folder()) && !Files(Folder()).empty()) << "nothing written for the past";
  // Expiry is kept to the second (as certificates and answers state it), whatever the fraction.
  store.Save(HeldKind::Crl, "soon", "data", storeNow + std::chrono::seconds(2));
  EXPECT_EQ(store.Load(HeldKind::Crl, "soon"), "data");
  // One second before expiry the item is served, also to a new store reading the disk.
  storeNow += std::chrono::seconds(1);
  EXPECT_EQ(DiskStore(Folder(), StoreNow).Load(HeldKind::Crl, "soon"), "data");
  storeNow += std::chrono::seconds(1);
  EXPECT_EQ(store.Load(HeldKind::Crl, "soon"), std::nullopt);
  EXPECT_EQ(DiskStore(Folder(), StoreNow).Load(HeldKind::Crl, "soon"), std::nullopt) << "nor to a later run";
}

// A save that asks first leaves a kept item in place unless the new one may replace it, and
// makes no save at all while another such save holds the folder.
TEST_F(DiskStoreTest, ASaveThatAsksFirstKeepsWhatMayNotBeReplaced) {
  DiskStore store(Folder());
  std::vector<std::string> asked;
  // Makes a decision function that records the kept item it is shown and returns `answer`.
  const auto allow = [&](bool answer) {
    return [&asked, answer](std::string_view kept) {
      asked.emplace_back(kept);
      return answer;
    };
  };
  store.Save(HeldKind::OcspAnswer, "id", "first", InAnHour(), allow(false));
  EXPECT_EQ(store.Load(HeldKind::OcspAnswer, "id"), "first") << "nothing kept: nothing to ask about";
  EXPECT_TRUE(asked.empty());
  store.Save(HeldKind::OcspAnswer, "id", "second", InAnHour(), allow(false));
  EXPECT_EQ(store.Load(HeldKind::OcspAnswer, "id"), "first");
  store.Save(HeldKind::OcspAnswer, "id", "third", InAnHour(), allow(true));
  EXPECT_EQ(store.Load(HeldKind::OcspAnswer, "id"), "third");
  // Asked twice, both about "first": refused when "second" came, allowed when "third" came.
  EXPECT_EQ(asked, (std::vector<std::string>{"first", "first"}));

  // flock locks belong to an open file description, so this second open of the folder conflicts
  // with the store's own lock as another process's would.
  const int other = open(Folder().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  // The save does not wait for the lock: it returns without saving.
  store.Save(HeldKind::OcspAnswer, "id", "fourth", InAnHour(), allow(true));
  EXPECT_EQ(store.Load(HeldKind::OcspAnswer, "id"), "third") << "no save while another holds the folder";
  // Closing the descriptor releases the lock.
  close(other);
  store.Save(HeldKind::OcspAnswer, "id", "fifth", InAnHour(), allow(true));
  EXPECT_EQ(store.Load(HeldKind::OcspAnswer, "id"), "fifth");
}

TEST_F(DiskStoreTest, NothingAboveTheFetchCapIsKept) {
  DiskStore store(Folder());
  // One byte over the fetch cap is refused; exactly the cap is kept.
  store.Save(HeldKind::Crl, "big", std::string(kMaxRevocationDataBytes + 1, 'x'), InAnHour());
  store.Save(HeldKind::Crl, "largest", std::string(kMaxRevocationDataBytes, 'x'), InAnHour());
  EXPECT_EQ(store.Load(HeldKind::Crl, "big"), std::nullopt);
  EXPECT_EQ(store.Load(HeldKind::Crl, "largest")->size(), kMaxRevocationDataBytes);
}

TEST_F(DiskStoreTest, StaysWithinItsBudgetDroppingTheOldestFirst) {
  // A decimal megabyte, 1,000,000 bytes.
  const std::string megabyte(1000 * 1000, 'm');
  // Two-digit keys crl-00 to crl-23, so the index can be read back from a file's content.
  const auto key = [](int i) { return std::string("crl-") + char('0' + i / 10) + char('0' + i % 10); };
  DiskStore store(Folder());
  fs::create_directory(Folder());
  fs::permissions(Folder(), fs::perms::owner_all);
  WriteFile(Folder() + "/notes.txt", std::string(3000 * 1000, 'n'));  // not ours: kept, not counted
  for (int i = 0; i < 19; ++i) store.Save(HeldKind::Crl, key(i), megabyte, InAnHour());
  // Aged in their order, a minute apart: the file clock is too coarse to tell quick writes apart.
  const auto now = fs::file_time_type::clock::now();
  for (const fs::path& file : Files(Folder())) {
    const std::string content = ReadFile(file);
    // Files are matched to keys by the key text found in their content; files without it are left
    // alone.
    const auto at = content.find("crl-");
    if (file.filename() == "notes.txt" || at == std::string::npos) continue;
    const int i = (content[at + 4] - '0') * 10 + (content[at + 5] - '0');
    // Item i gets an age of 60 - i minutes: crl-00 is oldest at 60, crl-18 newest at 42.
    fs::last_write_time(file, now - std::chrono::minutes(60 - i));
  }
  // Five more megabytes push past the budget, so the oldest items must go.
  for (int i = 19; i < 24; ++i) store.Save(HeldKind::Crl, key(i), megabyte, InAnHour());

  std::uintmax_t total = 0;
  for (const fs::path& file : Files(Folder()))
    if (file.filename() != "notes.txt") total += fs::file_size(file);
  EXPECT_LE(total, kDiskStoreBudgetBytes);
  // Within two megabytes of the budget, so dropping goes no further than needed.
  EXPECT_GT(total, kDiskStoreBudgetBytes - 2 * megabyte.size());
  EXPECT_TRUE(fs::exists(Folder() + "/notes.txt"));
  // crl-00 to crl-03 are dropped and crl-05 to crl-23 kept; crl-04 is not checked either way.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(store.Load(HeldKind::Crl, key(i)).has_value()) << i;
  for (int i = 5; i < 24; ++i) EXPECT_TRUE(store.Load(HeldKind::Crl, key(i)) == megabyte) << i;
}

TEST_F(DiskStoreTest, AnUnusableFolderIsWorkedAroundSilently) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> prepare;
  };
  const Case cases[] = {
      {"a file in its place", [](const std::string& folder) { WriteFile(folder, "x"); }},
      {"a file in place of its parent",
       [](const std::string& folder) {
         // The parent becomes a plain file, so the folder cannot even be made.
         fs::remove_all(fs::path(folder).parent_path());
         WriteFile(fs::path(folder).parent_path(), "x");
       }},
      {"read-only",
       [](const std::string& folder) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
       }},
      {"read-only parent",
       [](const std::string& folder) {
         // The parent cannot be written, so the folder cannot be created in it.
         fs::permissions(fs::path(folder).parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
       }},
      {"writable by others",
       [](const std::string& folder) {
         fs::create_directory(folder);
         // A folder others can write is refused, not tightened as in the next test.
         fs::permissions(folder, fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec);
       }},
      {"writable by the group",
       [](const std::string& folder) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec);
       }},
      {"a link to a folder", [](const std::string& folder) {
         fs::create_directory(folder + ".real");
         // The folder's name is a link to a real folder; the store must not follow it.
         fs::create_directory_symlink(folder + ".real", folder);
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    const std::string folder = base.path() + "/cache/eplist";
    fs::create_directory(base.path() + "/cache");
    c.prepare(folder);
    {
      WithoutPermissionOverride asAUser;
      // Made inside the scope, so both the save and the load run without the override.
      DiskStore store(folder);
      store.Save(HeldKind::Crl, "key", "data", InAnHour());
      EXPECT_EQ(store.Load(HeldKind::Crl, "key"), std::nullopt);
      // The folder really refused us (root would otherwise write anywhere).
      if (std::string_view(c.name) == "read-only") {
        EXPECT_NE(mkdir((folder + "/probe").c_str(), 0700), 0);
      }
      if (std::string_view(c.name) == "read-only parent") {
        EXPECT_NE(mkdir((base.path() + "/cache/probe").c_str(), 0700), 0);
      }
    }
    // Leave it removable.
    std::error_code ignored;
    // The error_code form, since in some cases the folder path does not exist (its parent is a
    // file) and nothing must throw here.
    fs::permissions(base.path() + "/cache", fs::perms::owner_all, ignored);
    fs::permissions(folder, fs::perms::owner_all, ignored);
  }
}

// A folder of ours that others may read but not write (made by hand, or by an older tool) is
// taken back to 0700, its files kept.
TEST_F(DiskStoreTest, AFolderOfOursOpenToOthersIsTightened) {
  const fs::perms owner = fs::perms::owner_all;
  // Each opens reading or search to group or others but not writing; writable folders are refused
  // outright in the test before.
  const fs::perms opened[] = {
      owner | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
      owner | fs::perms::group_read | fs::perms::group_exec,
      owner | fs::perms::others_exec,
  };
  for (const fs::perms perms : opened) {
    SCOPED_TRACE(static_cast<int>(perms));
    fs::remove_all(Folder());
    DiskStore(Folder()).Save(HeldKind::Crl, "key", "data", InAnHour());
    fs::permissions(Folder(), perms);
    EXPECT_EQ(DiskStore(Folder()).Load(HeldKind::Crl, "key"), "data");
    // The load succeeds and leaves the folder at exactly 0700.
    EXPECT_EQ(fs::status(Folder()).permissions(), owner);
  }
}

TEST_F(DiskStoreTest, AFolderOfAnotherUserIsNotUsed) {
  // Only root can hand a folder to another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  DiskStore(Folder()).Save(HeldKind::Crl, "key", "data", InAnHour());
  // Any owner other than the test's user; the folder is otherwise unchanged.
  ASSERT_EQ(chown(Folder().c_str(), 65534, 65534), 0);
  EXPECT_EQ(DiskStore(Folder()).Load(HeldKind::Crl, "key"), std::nullopt);
}

TEST_F(DiskStoreTest, TheUserFolderFollowsTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
  // XDG_CACHE_HOME is used when set and absolute; unset, empty or relative falls back to
  // HOME/.cache; with HOME unset or empty there is no folder.
  const Case cases[] = {
      {"/x/cache", "/home/u", "/x/cache/eplist"}, {nullptr, "/home/u", "/home/u/.cache/eplist"},
      {"", "/home/u", "/home/u/.cache/eplist"},   {"relative/cache", "/home/u", "/home/u/.cache/eplist"},
      {nullptr, nullptr, std::nullopt},           {nullptr, "", std::nullopt},
  };
  // Restored exactly as found: set (possibly empty) or unset.
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto restore = [](const char* name, const std::optional<std::string>& value) {
    // The third argument 1 overwrites a value already set.
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  };
  const std::optional<std::string> savedHome = saved("HOME");
  const std::optional<std::string> savedXdg = saved("XDG_CACHE_HOME");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    c.xdg ? setenv("XDG_CACHE_HOME", c.xdg, 1) : unsetenv("XDG_CACHE_HOME");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    EXPECT_EQ(DiskStore::UserFolder(), c.expected);
  }
  // Without any folder the store keeps nothing and says nothing.
  unsetenv("XDG_CACHE_HOME");
  unsetenv("HOME");
  DiskStore store = DiskStore::ForUser();
  store.Save(HeldKind::OcspAnswer, "key", "data", InAnHour());
  EXPECT_EQ(store.Load(HeldKind::OcspAnswer, "key"), std::nullopt);
  // Both are put back, since later tests in the same process read them.
  restore("HOME", savedHome);
  restore("XDG_CACHE_HOME", savedXdg);
}

// Several processes write and read the same items at once: every read is one whole write.
TEST_F(DiskStoreTest, ProcessesWritingAtOnceNeverSeePartialFiles) {
  // 4 processes, 150 rounds each, over 3 keys, so every key is written about 200 times.
  constexpr int kProcesses = 4;
  constexpr int kRounds = 150;
  const std::string keys[] = {"a", "b", "c"};
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    // The child exits through _exit below, never returning into the test framework.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int bad = 0;
      DiskStore store(Folder());
      for (int round = 0; round < kRounds; ++round) {
        // Round r writes key r % 3 and reads key (r + 1) % 3, which other processes are writing
        // meanwhile.
        const std::string& key = keys[round % 3];
        // 200 KB of one letter: a mix of two writes or a cut one would show.
        store.Save(HeldKind::Crl, key, std::string(200000 + p, static_cast<char>('a' + p)), InAnHour());
        // A new store for each read, as a separate run would read.
        auto held = DiskStore(Folder()).Load(HeldKind::Crl, keys[(round + 1) % 3]);
        // A whole write by process p is 200000 + p copies of the letter 'a' + p, e.g. 200002 'c's
        // from process 2; a wrong length, a mixed letter or a length that does not match its
        // letter is bad; a missing item is not.
        if (held && (held->size() < 200000 || held->size() >= 200000 + kProcesses ||
                     held->find_first_not_of((*held)[0]) != std::string::npos ||
                     held->size() != 200000 + static_cast<std::size_t>((*held)[0] - 'a'))) {
          ++bad;
        }
      }
      // _exit skips the destructors and exit handlers the child copied from the test process; the
      // status alone carries the result.
      _exit(bad == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Status 1 means the child saw at least one bad read.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process read a partial file";
  }
  // Each key ends holding some process's whole write.
  for (const std::string& key : keys) EXPECT_TRUE(DiskStore(Folder()).Load(HeldKind::Crl, key).has_value());
  // 3 = one file per key.
  EXPECT_EQ(Files(Folder()).size(), 3u) << "no temporary file is left";
}

}  // namespace
}  // namespace eplist::certs
