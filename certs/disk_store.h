// Revocation data kept on disk between runs, in the user's cache folder. The store keeps
// bytes and a date after which they are not served; it vouches for nothing else: whoever
// loads an item checks it again as if it had just been fetched.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace eplist::certs {

enum class HeldKind {
  OcspAnswer,         // by the DER certificate id
  Crl,                // by its address
  IssuerCertificate,  // by its caIssuers address
};

// About 20 MB for the whole folder; the oldest files go first when a write passes it.
inline constexpr std::size_t kDiskStoreBudgetBytes = 20 * 1000 * 1000;

class DiskStore {
 public:
  using Clock = std::chrono::system_clock;
  // What the store takes for the current time when it judges expiry.
  using Now = Clock::time_point (*)();

  // $XDG_CACHE_HOME/eplist, else $HOME/.cache/eplist (only absolute paths count).
  static std::optional<std::string> UserFolder();
  // The user's store; without a usable folder it holds nothing and keeps nothing.
  static DiskStore ForUser();
  // A store in `folder`, made (0700) when missing. Nothing is touched before the first use.
  explicit DiskStore(std::optional<std::string> folder, Now now = &Clock::now);
  ~DiskStore();
  DiskStore(DiskStore&& other) noexcept;
  DiskStore& operator=(DiskStore&&) = delete;
  DiskStore(const DiskStore&) = delete;
  DiskStore& operator=(const DiskStore&) = delete;

  // The bytes kept for `key`, unless missing, expired, or not a whole file of ours.
  std::optional<std::string> Load(HeldKind kind, std::string_view key);
  // Keeps `data` until `until` (atomically replacing what was kept for `key`). Silently does
  // nothing when the folder is unusable, `until` has passed, or `data` is over the fetch cap.
  // With `replaces`, an item still kept for `key` stays unless `replaces` (given its data)
  // allows the new one; nothing is kept when another process is saving at the same moment.
  void Save(HeldKind kind, std::string_view key, std::string_view data, Clock::time_point until,
            const std::function<bool(std::string_view kept)>& replaces = {});

 private:
  bool Open();
  std::optional<std::string> Read(const std::string& name, HeldKind kind, std::string_view key);
  void Trim();

  std::optional<std::string> folder_;
  Now now_;
  bool tried_ = false;
  int dir_ = -1;
};

}  // namespace eplist::certs
