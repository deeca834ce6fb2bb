#include "certs/disk_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "certs/revocation_fetch.h"

namespace eplist::certs {
namespace {

// A file of ours: this line, the kind, the expiry (seconds since the epoch), then the key and
// the data, each after its length. Lengths are big-endian. Anything else is not ours.
constexpr std::string_view kMagic = "eplist held data 1\n";
constexpr std::size_t kMaxKeyBytes = 4096;
constexpr std::size_t kHeaderBytes = kMagic.size() + 1 + 8 + 4 + 4;
constexpr std::size_t kMaxFileBytes = kHeaderBytes + kMaxKeyBytes + kMaxRevocationDataBytes;
constexpr std::string_view kTempPrefix = ".tmp-";
// A temporary file this old was left by a process that died while writing.
constexpr auto kStaleTempAge = std::chrono::minutes(10);

std::string_view NamePrefix(HeldKind kind) {
  switch (kind) {
    case HeldKind::OcspAnswer:
      return "ocsp-";
    case HeldKind::Crl:
      return "crl-";
    case HeldKind::IssuerCertificate:
      return "issuer-";
  }
  return "other-";
}

char KindByte(HeldKind kind) { return NamePrefix(kind)[0]; }

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// Keys (addresses, certificate ids) are not file names: their SHA-256 is.
std::optional<std::string> FileName(HeldKind kind, std::string_view key) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(key.data(), key.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
    return std::nullopt;
  return std::string(NamePrefix(kind)) + Hex(digest.data(), size);
}

bool IsOurs(std::string_view name) {
  if (name.starts_with(kTempPrefix)) return true;
  for (HeldKind kind : {HeldKind::OcspAnswer, HeldKind::Crl, HeldKind::IssuerCertificate}) {
    std::string_view prefix = NamePrefix(kind);
    if (name.size() == prefix.size() + 64 && name.starts_with(prefix) &&
        name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string_view::npos) {
      return true;
    }
  }
  return false;
}

void PutNumber(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t TakeNumber(std::string_view& in, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value = (value << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  in.remove_prefix(static_cast<std::size_t>(bytes));
  return value;
}

std::int64_t Seconds(DiskStore::Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// The data of a whole record for `kind` and `key` that has not expired.
std::optional<std::string> Unpack(std::string_view file, HeldKind kind, std::string_view key,
                                  DiskStore::Clock::time_point now) {
  if (file.size() < kHeaderBytes || !file.starts_with(kMagic)) return std::nullopt;
  file.remove_prefix(kMagic.size());
  if (file[0] != KindByte(kind)) return std::nullopt;
  file.remove_prefix(1);
  auto until = static_cast<std::int64_t>(TakeNumber(file, 8));
  if (until <= Seconds(now)) return std::nullopt;
  std::uint64_t keySize = TakeNumber(file, 4);
  if (keySize > file.size() || file.substr(0, keySize) != key) return std::nullopt;
  file.remove_prefix(keySize);
  if (file.size() < 4) return std::nullopt;
  std::uint64_t dataSize = TakeNumber(file, 4);
  if (dataSize != file.size()) return std::nullopt;  // truncated, or something after it
  return std::string(file);
}

std::string Pack(HeldKind kind, std::string_view key, std::string_view data, std::int64_t until) {
  std::string out(kMagic);
  out += KindByte(kind);
  PutNumber(out, static_cast<std::uint64_t>(until), 8);
  PutNumber(out, key.size(), 4);
  out.append(key);
  PutNumber(out, data.size(), 4);
  out.append(data);
  return out;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, so a failed close (a write that did not make it) can be seen.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

// An exclusive lock on the folder for the life of the object, when it can be had at once.
class FolderLock {
 public:
  explicit FolderLock(int dir) : dir_(dir), held_(flock(dir, LOCK_EX | LOCK_NB) == 0) {}
  ~FolderLock() {
    if (held_) flock(dir_, LOCK_UN);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return held_; }

 private:
  int dir_;
  bool held_;
};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> ReadAll(int fd, std::size_t size) {
  std::string data(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, data.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return data;
}

std::optional<std::string> TempName() {
  unsigned char random[8];
  if (RAND_bytes(random, sizeof random) != 1) return std::nullopt;
  return std::string(kTempPrefix) + Hex(random, sizeof random);
}

std::string Parent(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> DiskStore::UserFolder() {
  // Relative paths are to be ignored, as the base directory convention says.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return std::string(cache) + "/eplist";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/eplist";
  return std::nullopt;
}

DiskStore DiskStore::ForUser() { return DiskStore(UserFolder()); }

DiskStore::DiskStore(std::optional<std::string> folder, Now now) : folder_(std::move(folder)), now_(now) {}

DiskStore::~DiskStore() {
  if (dir_ >= 0) close(dir_);
}

DiskStore::DiskStore(DiskStore&& other) noexcept
    : folder_(std::move(other.folder_)), now_(other.now_), tried_(other.tried_), dir_(other.dir_) {
  other.dir_ = -1;
}

bool DiskStore::Open() {
  if (tried_) return dir_ >= 0;
  tried_ = true;
  if (!folder_) return false;
  // Made for the user alone; failures show in the checks below.
  mkdir(Parent(*folder_).c_str(), 0700);
  mkdir(folder_->c_str(), 0700);
  // Not through a link, and only a folder of the user's that nobody else may write into:
  // anything there may be planted, and the trimming deletes files in it.
  int dir = open(folder_->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  struct stat info {};
  if (fstat(dir, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(dir);
    return false;
  }
  // Ours, and nobody else can write into it: what others may read or list is taken back. Should
  // that fail (a read-only file system), nothing is at risk in using it as it is.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) fchmod(dir, S_IRWXU);
  dir_ = dir;
  return true;
}

std::optional<std::string> DiskStore::Load(HeldKind kind, std::string_view key) {
  auto name = FileName(kind, key);
  if (!name || !Open()) return std::nullopt;
  return Read(*name, kind, key);
}

std::optional<std::string> DiskStore::Read(const std::string& name, HeldKind kind, std::string_view key) {
  // O_NONBLOCK: a FIFO in the folder must not hang us.
  Fd file(openat(dir_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
      info.st_size < static_cast<off_t>(kHeaderBytes) || info.st_size > static_cast<off_t>(kMaxFileBytes)) {
    return std::nullopt;
  }
  auto content = ReadAll(file.get(), static_cast<std::size_t>(info.st_size));
  if (!content) return std::nullopt;
  return Unpack(*content, kind, key, now_());
}

void DiskStore::Save(HeldKind kind, std::string_view key, std::string_view data, Clock::time_point until,
                     const std::function<bool(std::string_view kept)>& replaces) {
  if (data.size() > kMaxRevocationDataBytes || key.size() > kMaxKeyBytes || until <= now_()) return;
  auto name = FileName(kind, key);
  auto temp = TempName();
  if (!name || !temp || !Open()) return;
  {
    // The judgement and the write are one step for all who judge: no process puts its item
    // over one that another wrote since it looked. Rather than wait for another, keep nothing.
    std::optional<FolderLock> lock;
    if (replaces) {
      lock.emplace(dir_);
      if (!lock->held()) return;
      if (auto kept = Read(*name, kind, key); kept && !replaces(*kept)) return;
    }
    // Whole files only: written aside, then renamed over the old one, so a reader in another
    // process sees the old file or the new one, never a part.
    Fd file(openat(dir_, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return;
    bool written = WriteAll(file.get(), Pack(kind, key, data, Seconds(until)));
    if (!file.Close() || !written || renameat(dir_, temp->c_str(), dir_, name->c_str()) != 0) {
      unlinkat(dir_, temp->c_str(), 0);
      return;
    }
  }
  Trim();
}

void DiskStore::Trim() {
  int listing = dup(dir_);
  if (listing < 0) return;
  std::unique_ptr<DIR, int (*)(DIR*)> folder(fdopendir(listing), closedir);
  if (!folder) {
    close(listing);
    return;
  }
  rewinddir(folder.get());  // the duplicate shares its position with the last listing
  struct Item {
    std::string name;
    timespec written;
    std::size_t size;
  };
  std::vector<Item> items;
  std::size_t total = 0;
  // Measured against the files' own times, so by the real clock.
  const auto staleBefore = Seconds(Clock::now() - kStaleTempAge);
  while (const dirent* entry = readdir(folder.get())) {
    std::string_view name = entry->d_name;
    if (!IsOurs(name)) continue;  // never delete what is not ours
    struct stat info {};
    if (fstatat(dir_, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (name.starts_with(kTempPrefix) && info.st_mtim.tv_sec < staleBefore) {
      unlinkat(dir_, entry->d_name, 0);
      continue;
    }
    items.push_back({std::string(name), info.st_mtim, static_cast<std::size_t>(info.st_size)});
    total += static_cast<std::size_t>(info.st_size);
  }
  if (total <= kDiskStoreBudgetBytes) return;
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.written.tv_sec != b.written.tv_sec ? a.written.tv_sec < b.written.tv_sec
                                                : a.written.tv_nsec < b.written.tv_nsec;
  });
  for (const Item& item : items) {
    if (total <= kDiskStoreBudgetBytes) break;
    // Another process may have dropped or replaced it already; either way it is gone.
    unlinkat(dir_, item.name.c_str(), 0);
    total -= item.size;
  }
}

}  // namespace eplist::certs
